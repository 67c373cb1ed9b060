/* The shell: the start-up intro. It runs from RAM at 0x80030000, so it reaches the kernel
   through absolute calls. */
extern int printf(const char* fmt, ...) __attribute__((long_call));

__attribute__((section(".text.shell_entry"))) void shell_main(void) {
    static const char banner[] __attribute__((section(".rodata.shell"))) = "Morvex BIOS shell\n";
    printf(banner);
}
