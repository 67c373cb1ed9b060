// SDL2 is loaded when first used, so that runs which never open a window, a device or a pad
// (headless runs, tools, most tests) do not pay for mapping it and its own libraries at start.
// Only platform/sdl_compat.cpp includes this, after <SDL.h>: each name below then calls
// through the loaded table, so the calls read as plain SDL calls.
#pragma once

// The one list of SDL functions reached through the table. Passing a macro as X applies it to each
// name, so the same list can declare the slots and serve other per-name work. To add a function,
// put it here and add a matching define below. A name listed without its define would still be
// called as an ordinary external symbol; a define without its entry here fails to compile where it
// is used, because the table has no such member.
#define PSX_SDL_API(X) \
    X(SDL_ClearQueuedAudio) \
    X(SDL_CloseAudioDevice) \
    X(SDL_CreateRGBSurfaceWithFormatFrom) \
    X(SDL_CreateRenderer) \
    X(SDL_CreateTexture) \
    X(SDL_CreateWindow) \
    X(SDL_DestroyRenderer) \
    X(SDL_DestroyTexture) \
    X(SDL_DestroyWindow) \
    X(SDL_FreeSurface) \
    X(SDL_GL_CreateContext) \
    X(SDL_GL_DeleteContext) \
    X(SDL_GL_GetAttribute) \
    X(SDL_GL_GetDrawableSize) \
    X(SDL_GL_GetProcAddress) \
    X(SDL_GL_GetSwapInterval) \
    X(SDL_GL_MakeCurrent) \
    X(SDL_GL_SetAttribute) \
    X(SDL_GL_SetSwapInterval) \
    X(SDL_GL_SwapWindow) \
    X(SDL_GameControllerClose) \
    X(SDL_GameControllerFromInstanceID) \
    X(SDL_GameControllerGetAttached) \
    X(SDL_GameControllerGetAxis) \
    X(SDL_GameControllerGetAxisFromString) \
    X(SDL_GameControllerGetButton) \
    X(SDL_GameControllerGetButtonFromString) \
    X(SDL_GameControllerGetJoystick) \
    X(SDL_GameControllerGetStringForAxis) \
    X(SDL_GameControllerGetStringForButton) \
    X(SDL_GameControllerHasAxis) \
    X(SDL_GameControllerName) \
    X(SDL_GameControllerNameForIndex) \
    X(SDL_GameControllerOpen) \
    X(SDL_GameControllerRumble) \
    X(SDL_GameControllerUpdate) \
    X(SDL_GetBasePath) \
    X(SDL_GetClosestDisplayMode) \
    X(SDL_GetCurrentDisplayMode) \
    X(SDL_GetCurrentVideoDriver) \
    X(SDL_GetDesktopDisplayMode) \
    X(SDL_GetDisplayBounds) \
    X(SDL_GetDisplayMode) \
    X(SDL_GetDisplayUsableBounds) \
    X(SDL_GetError) \
    X(SDL_GetKeyFromName) \
    X(SDL_GetKeyName) \
    X(SDL_GetKeyboardState) \
    X(SDL_GetModState) \
    X(SDL_GetMouseState) \
    X(SDL_GetNumDisplayModes) \
    X(SDL_GetNumVideoDisplays) \
    X(SDL_GetPerformanceCounter) \
    X(SDL_GetPerformanceFrequency) \
    X(SDL_GetQueuedAudioSize) \
    X(SDL_GetRendererOutputSize) \
    X(SDL_GetScancodeFromName) \
    X(SDL_GetScancodeName) \
    X(SDL_GetTicks64) \
    X(SDL_GetWindowDisplayIndex) \
    X(SDL_GetWindowFlags) \
    X(SDL_GetWindowPosition) \
    X(SDL_GetWindowSize) \
    X(SDL_GetWindowTitle) \
    X(SDL_Init) \
    X(SDL_InitSubSystem) \
    X(SDL_IsGameController) \
    X(SDL_JoystickAttachVirtualEx) \
    X(SDL_JoystickClose) \
    X(SDL_JoystickDetachVirtual) \
    X(SDL_JoystickFromInstanceID) \
    X(SDL_JoystickGetDeviceGUID) \
    X(SDL_JoystickGetDeviceInstanceID) \
    X(SDL_JoystickGetGUID) \
    X(SDL_JoystickGetGUIDString) \
    X(SDL_JoystickInstanceID) \
    X(SDL_JoystickOpen) \
    X(SDL_JoystickSetVirtualAxis) \
    X(SDL_JoystickSetVirtualButton) \
    X(SDL_JoystickUpdate) \
    X(SDL_LockAudioDevice) \
    X(SDL_LockTexture) \
    X(SDL_MaximizeWindow) \
    X(SDL_NumJoysticks) \
    X(SDL_OpenAudioDevice) \
    X(SDL_PauseAudioDevice) \
    X(SDL_PollEvent) \
    X(SDL_PumpEvents) \
    X(SDL_PushEvent) \
    X(SDL_QueueAudio) \
    X(SDL_Quit) \
    X(SDL_QuitSubSystem) \
    X(SDL_RenderClear) \
    X(SDL_RenderCopyF) \
    X(SDL_RenderGetLogicalSize) \
    X(SDL_RenderPresent) \
    X(SDL_RenderReadPixels) \
    X(SDL_RenderSetLogicalSize) \
    X(SDL_RenderSetVSync) \
    X(SDL_RestoreWindow) \
    X(SDL_SetError) \
    X(SDL_SetHintWithPriority) \
    X(SDL_SetMainReady) \
    X(SDL_SetRelativeMouseMode) \
    X(SDL_SetRenderDrawColor) \
    X(SDL_SetTextureBlendMode) \
    X(SDL_SetTextureScaleMode) \
    X(SDL_SetWindowBordered) \
    X(SDL_SetWindowDisplayMode) \
    X(SDL_SetWindowFullscreen) \
    X(SDL_SetWindowIcon) \
    X(SDL_SetWindowPosition) \
    X(SDL_SetWindowResizable) \
    X(SDL_SetWindowSize) \
    X(SDL_SetWindowTitle) \
    X(SDL_ShowCursor) \
    X(SDL_ShowMessageBox) \
    X(SDL_ShowSimpleMessageBox) \
    X(SDL_UnlockAudioDevice) \
    X(SDL_UnlockTexture) \
    X(SDL_UpdateTexture) \
    X(SDL_WaitEventTimeout) \
    X(SDL_WasInit) \
    X(SDL_free) \
    X(SDL_getenv) \
    X(SDL_memset) \
    X(SDL_strcasecmp)

// One function pointer per listed name, each member spelled exactly like the SDL function it
// stands for. The struct has to come before the defines below: after them, name in the slot macro
// would expand to a table access and the declarations would not parse.
struct PsxSdlApi {
// decltype takes the pointer type from SDL's own declaration, so arguments, return type, calling
// convention and variadic parameters match without being written again. The leading :: picks the
// global function rather than the member being declared. This is why <SDL.h> must already be
// included here.
#define PSX_SDL_API_SLOT(name) decltype(&::name) name;
    PSX_SDL_API(PSX_SDL_API_SLOT)
#undef PSX_SDL_API_SLOT
};

// The table, SDL loaded on the first call. A process that cannot load SDL stops here with
// the loader's reason: before, it could not start at all.
const PsxSdlApi& psx_sdl_api();

// The defines take no parameters, so they replace the bare name wherever it appears, not just in
// calls. The inner use of the same name is not expanded again, since a macro is not replaced
// inside its own expansion. Including <SDL.h> for the first time after this point would rewrite
// its declarations and break them. Code that expands the list from here on gets the redirected
// form for a plain name, while # and ## still see the original spelling.
#define SDL_ClearQueuedAudio (psx_sdl_api().SDL_ClearQueuedAudio)
#define SDL_CloseAudioDevice (psx_sdl_api().SDL_CloseAudioDevice)
// The surface uses the caller's pixels without copying them, so that memory must outlive the
// surface. SDL_FreeSurface does not release it.
#define SDL_CreateRGBSurfaceWithFormatFrom (psx_sdl_api().SDL_CreateRGBSurfaceWithFormatFrom)
#define SDL_CreateRenderer (psx_sdl_api().SDL_CreateRenderer)
#define SDL_CreateTexture (psx_sdl_api().SDL_CreateTexture)
#define SDL_CreateWindow (psx_sdl_api().SDL_CreateWindow)
// Destroying a renderer also frees its textures, so a texture destroyed separately has to go
// first; afterwards its pointer is stale.
#define SDL_DestroyRenderer (psx_sdl_api().SDL_DestroyRenderer)
#define SDL_DestroyTexture (psx_sdl_api().SDL_DestroyTexture)
// To pass one of these functions as a callback or deleter, write the name without &. With & the
// expansion gives the address of the table's slot, a pointer to a function pointer, and
// decltype(&SDL_DestroyWindow) changes in the same way.
#define SDL_DestroyWindow (psx_sdl_api().SDL_DestroyWindow)
#define SDL_FreeSurface (psx_sdl_api().SDL_FreeSurface)
#define SDL_GL_CreateContext (psx_sdl_api().SDL_GL_CreateContext)
#define SDL_GL_DeleteContext (psx_sdl_api().SDL_GL_DeleteContext)
#define SDL_GL_GetAttribute (psx_sdl_api().SDL_GL_GetAttribute)
#define SDL_GL_GetDrawableSize (psx_sdl_api().SDL_GL_GetDrawableSize)
// Functions obtained here are OpenGL's own and are called directly, outside this table. Ask for
// them with a context current, since on some platforms the addresses depend on it.
#define SDL_GL_GetProcAddress (psx_sdl_api().SDL_GL_GetProcAddress)
#define SDL_GL_GetSwapInterval (psx_sdl_api().SDL_GL_GetSwapInterval)
#define SDL_GL_MakeCurrent (psx_sdl_api().SDL_GL_MakeCurrent)
// Attributes that shape the context or the window's pixel format must be set before the window is
// created; later changes do not alter an existing window.
#define SDL_GL_SetAttribute (psx_sdl_api().SDL_GL_SetAttribute)
#define SDL_GL_SetSwapInterval (psx_sdl_api().SDL_GL_SetSwapInterval)
#define SDL_GL_SwapWindow (psx_sdl_api().SDL_GL_SwapWindow)
#define SDL_GameControllerClose (psx_sdl_api().SDL_GameControllerClose)
#define SDL_GameControllerFromInstanceID (psx_sdl_api().SDL_GameControllerFromInstanceID)
#define SDL_GameControllerGetAttached (psx_sdl_api().SDL_GameControllerGetAttached)
#define SDL_GameControllerGetAxis (psx_sdl_api().SDL_GameControllerGetAxis)
#define SDL_GameControllerGetAxisFromString (psx_sdl_api().SDL_GameControllerGetAxisFromString)
#define SDL_GameControllerGetButton (psx_sdl_api().SDL_GameControllerGetButton)
#define SDL_GameControllerGetButtonFromString (psx_sdl_api().SDL_GameControllerGetButtonFromString)
#define SDL_GameControllerGetJoystick (psx_sdl_api().SDL_GameControllerGetJoystick)
#define SDL_GameControllerGetStringForAxis (psx_sdl_api().SDL_GameControllerGetStringForAxis)
#define SDL_GameControllerGetStringForButton (psx_sdl_api().SDL_GameControllerGetStringForButton)
#define SDL_GameControllerHasAxis (psx_sdl_api().SDL_GameControllerHasAxis)
#define SDL_GameControllerName (psx_sdl_api().SDL_GameControllerName)
#define SDL_GameControllerNameForIndex (psx_sdl_api().SDL_GameControllerNameForIndex)
#define SDL_GameControllerOpen (psx_sdl_api().SDL_GameControllerOpen)
#define SDL_GameControllerRumble (psx_sdl_api().SDL_GameControllerRumble)
#define SDL_GameControllerUpdate (psx_sdl_api().SDL_GameControllerUpdate)
#define SDL_GetBasePath (psx_sdl_api().SDL_GetBasePath)
#define SDL_GetClosestDisplayMode (psx_sdl_api().SDL_GetClosestDisplayMode)
#define SDL_GetCurrentDisplayMode (psx_sdl_api().SDL_GetCurrentDisplayMode)
#define SDL_GetCurrentVideoDriver (psx_sdl_api().SDL_GetCurrentVideoDriver)
#define SDL_GetDesktopDisplayMode (psx_sdl_api().SDL_GetDesktopDisplayMode)
#define SDL_GetDisplayBounds (psx_sdl_api().SDL_GetDisplayBounds)
#define SDL_GetDisplayMode (psx_sdl_api().SDL_GetDisplayMode)
#define SDL_GetDisplayUsableBounds (psx_sdl_api().SDL_GetDisplayUsableBounds)
// This goes through the table as well, so it can only report errors of an SDL that did load. The
// reason for a failed load comes from the loader, not from here.
#define SDL_GetError (psx_sdl_api().SDL_GetError)
#define SDL_GetKeyFromName (psx_sdl_api().SDL_GetKeyFromName)
#define SDL_GetKeyName (psx_sdl_api().SDL_GetKeyName)
// Returns a pointer to SDL's own array, indexed by scancode and not by key code. The contents
// change as events are pumped, so a caller that needs the earlier state must copy it.
#define SDL_GetKeyboardState (psx_sdl_api().SDL_GetKeyboardState)
#define SDL_GetModState (psx_sdl_api().SDL_GetModState)
#define SDL_GetMouseState (psx_sdl_api().SDL_GetMouseState)
#define SDL_GetNumDisplayModes (psx_sdl_api().SDL_GetNumDisplayModes)
#define SDL_GetNumVideoDisplays (psx_sdl_api().SDL_GetNumVideoDisplays)
// Ticks have no fixed unit and mean something only when divided by SDL_GetPerformanceFrequency: a
// difference of 5000 at a frequency of 1000000 is 5 ms.
#define SDL_GetPerformanceCounter (psx_sdl_api().SDL_GetPerformanceCounter)
#define SDL_GetPerformanceFrequency (psx_sdl_api().SDL_GetPerformanceFrequency)
#define SDL_GetQueuedAudioSize (psx_sdl_api().SDL_GetQueuedAudioSize)
#define SDL_GetRendererOutputSize (psx_sdl_api().SDL_GetRendererOutputSize)
#define SDL_GetScancodeFromName (psx_sdl_api().SDL_GetScancodeFromName)
#define SDL_GetScancodeName (psx_sdl_api().SDL_GetScancodeName)
// Counts milliseconds in 64 bits, so differences need no care for wrapping; a 32-bit count starts
// over after about 49.7 days.
#define SDL_GetTicks64 (psx_sdl_api().SDL_GetTicks64)
#define SDL_GetWindowDisplayIndex (psx_sdl_api().SDL_GetWindowDisplayIndex)
#define SDL_GetWindowFlags (psx_sdl_api().SDL_GetWindowFlags)
#define SDL_GetWindowPosition (psx_sdl_api().SDL_GetWindowPosition)
#define SDL_GetWindowSize (psx_sdl_api().SDL_GetWindowSize)
#define SDL_GetWindowTitle (psx_sdl_api().SDL_GetWindowTitle)
#define SDL_Init (psx_sdl_api().SDL_Init)
#define SDL_InitSubSystem (psx_sdl_api().SDL_InitSubSystem)
#define SDL_IsGameController (psx_sdl_api().SDL_IsGameController)
#define SDL_JoystickAttachVirtualEx (psx_sdl_api().SDL_JoystickAttachVirtualEx)
#define SDL_JoystickClose (psx_sdl_api().SDL_JoystickClose)
#define SDL_JoystickDetachVirtual (psx_sdl_api().SDL_JoystickDetachVirtual)
#define SDL_JoystickFromInstanceID (psx_sdl_api().SDL_JoystickFromInstanceID)
#define SDL_JoystickGetDeviceGUID (psx_sdl_api().SDL_JoystickGetDeviceGUID)
#define SDL_JoystickGetDeviceInstanceID (psx_sdl_api().SDL_JoystickGetDeviceInstanceID)
#define SDL_JoystickGetGUID (psx_sdl_api().SDL_JoystickGetGUID)
#define SDL_JoystickGetGUIDString (psx_sdl_api().SDL_JoystickGetGUIDString)
#define SDL_JoystickInstanceID (psx_sdl_api().SDL_JoystickInstanceID)
#define SDL_JoystickOpen (psx_sdl_api().SDL_JoystickOpen)
// A value set on a virtual joystick shows up only after the next SDL_JoystickUpdate, so set the
// axes and buttons first, then update, then read.
#define SDL_JoystickSetVirtualAxis (psx_sdl_api().SDL_JoystickSetVirtualAxis)
#define SDL_JoystickSetVirtualButton (psx_sdl_api().SDL_JoystickSetVirtualButton)
#define SDL_JoystickUpdate (psx_sdl_api().SDL_JoystickUpdate)
#define SDL_LockAudioDevice (psx_sdl_api().SDL_LockAudioDevice)
// Rows are pitch bytes apart, which may be more than the pixels need: 320 pixels of 4 bytes take
// 1280 bytes, but the next row starts at the returned pitch. The memory is for writing only and is
// valid until SDL_UnlockTexture.
#define SDL_LockTexture (psx_sdl_api().SDL_LockTexture)
#define SDL_MaximizeWindow (psx_sdl_api().SDL_MaximizeWindow)
// Counts device indexes, which run from 0 to the count less 1 and can shift when a pad is plugged
// in or removed. Instance ids stay with a device while it is connected, so keep those, not
// indexes, across events.
#define SDL_NumJoysticks (psx_sdl_api().SDL_NumJoysticks)
#define SDL_OpenAudioDevice (psx_sdl_api().SDL_OpenAudioDevice)
// A newly opened device starts paused; nothing is played, queued audio included, until this is
// called with 0.
#define SDL_PauseAudioDevice (psx_sdl_api().SDL_PauseAudioDevice)
#define SDL_PollEvent (psx_sdl_api().SDL_PollEvent)
#define SDL_PumpEvents (psx_sdl_api().SDL_PumpEvents)
#define SDL_PushEvent (psx_sdl_api().SDL_PushEvent)
#define SDL_QueueAudio (psx_sdl_api().SDL_QueueAudio)
#define SDL_Quit (psx_sdl_api().SDL_Quit)
#define SDL_QuitSubSystem (psx_sdl_api().SDL_QuitSubSystem)
#define SDL_RenderClear (psx_sdl_api().SDL_RenderClear)
#define SDL_RenderCopyF (psx_sdl_api().SDL_RenderCopyF)
#define SDL_RenderGetLogicalSize (psx_sdl_api().SDL_RenderGetLogicalSize)
#define SDL_RenderPresent (psx_sdl_api().SDL_RenderPresent)
#define SDL_RenderReadPixels (psx_sdl_api().SDL_RenderReadPixels)
#define SDL_RenderSetLogicalSize (psx_sdl_api().SDL_RenderSetLogicalSize)
#define SDL_RenderSetVSync (psx_sdl_api().SDL_RenderSetVSync)
#define SDL_RestoreWindow (psx_sdl_api().SDL_RestoreWindow)
// Variadic, which works through the table because the slot has the full function type. SDL's own
// SDL_InvalidParamError macro expands to this name and is therefore redirected too.
#define SDL_SetError (psx_sdl_api().SDL_SetError)
#define SDL_SetHintWithPriority (psx_sdl_api().SDL_SetHintWithPriority)
#define SDL_SetMainReady (psx_sdl_api().SDL_SetMainReady)
#define SDL_SetRelativeMouseMode (psx_sdl_api().SDL_SetRelativeMouseMode)
#define SDL_SetRenderDrawColor (psx_sdl_api().SDL_SetRenderDrawColor)
#define SDL_SetTextureBlendMode (psx_sdl_api().SDL_SetTextureBlendMode)
#define SDL_SetTextureScaleMode (psx_sdl_api().SDL_SetTextureScaleMode)
#define SDL_SetWindowBordered (psx_sdl_api().SDL_SetWindowBordered)
#define SDL_SetWindowDisplayMode (psx_sdl_api().SDL_SetWindowDisplayMode)
#define SDL_SetWindowFullscreen (psx_sdl_api().SDL_SetWindowFullscreen)
#define SDL_SetWindowIcon (psx_sdl_api().SDL_SetWindowIcon)
#define SDL_SetWindowPosition (psx_sdl_api().SDL_SetWindowPosition)
#define SDL_SetWindowResizable (psx_sdl_api().SDL_SetWindowResizable)
#define SDL_SetWindowSize (psx_sdl_api().SDL_SetWindowSize)
#define SDL_SetWindowTitle (psx_sdl_api().SDL_SetWindowTitle)
#define SDL_ShowCursor (psx_sdl_api().SDL_ShowCursor)
#define SDL_ShowMessageBox (psx_sdl_api().SDL_ShowMessageBox)
#define SDL_ShowSimpleMessageBox (psx_sdl_api().SDL_ShowSimpleMessageBox)
#define SDL_UnlockAudioDevice (psx_sdl_api().SDL_UnlockAudioDevice)
#define SDL_UnlockTexture (psx_sdl_api().SDL_UnlockTexture)
#define SDL_UpdateTexture (psx_sdl_api().SDL_UpdateTexture)
#define SDL_WaitEventTimeout (psx_sdl_api().SDL_WaitEventTimeout)
// Even a query like this, or SDL_Quit in a clean-up path, loads SDL when nothing has used it yet.
// Code that must stay free of SDL needs its own record of whether SDL was started.
#define SDL_WasInit (psx_sdl_api().SDL_WasInit)
// Memory that SDL allocates and hands over, such as the string from SDL_GetBasePath, must be
// released with this and not with free or delete, as SDL may use another allocator.
#define SDL_free (psx_sdl_api().SDL_free)
#define SDL_getenv (psx_sdl_api().SDL_getenv)
// SDL's SDL_zero family of macros expands to this name at the point of use, so clearing a struct
// with them also goes through the table.
#define SDL_memset (psx_sdl_api().SDL_memset)
#define SDL_strcasecmp (psx_sdl_api().SDL_strcasecmp)
