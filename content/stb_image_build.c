/* The fuzz build's own stb_image: its PNG and JPEG decoders compiled here, with the address
   sanitizer and the fuzzer's coverage, in place of Debian's library, which has neither. */
#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>
