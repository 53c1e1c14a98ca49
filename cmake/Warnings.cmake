# One place for compiler flags shared by every target of the project.
add_library(velto_flags INTERFACE)
target_compile_options(velto_flags INTERFACE -Wall -Wextra -Wpedantic)
if(VELTO_WERROR)
  target_compile_options(velto_flags INTERFACE -Werror)
endif()
if(VELTO_SANITIZE)
  target_compile_options(velto_flags INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(velto_flags INTERFACE -fsanitize=address,undefined)
endif()
if(WIN32)
  # One self-contained .exe per program: the C and C++ run times, winpthread and
  # libgcrypt are linked in, so only Windows system DLLs are imported.
  target_compile_definitions(velto_flags INTERFACE _WIN32_WINNT=0x0A00 WINVER=0x0A00)
  target_link_options(velto_flags INTERFACE -static -static-libgcc -static-libstdc++)
  # The stack reserve of the main thread and of every thread started without a size of
  # its own (std::thread here): 8 MiB, what the Linux build's threads get, instead of
  # GNU ld's 2 MiB, so both builds have the same margin. Only reserved address space:
  # pages are committed as a stack grows.
  set(VELTO_STACK_RESERVE 8388608 CACHE INTERNAL "Stack reserve of the Windows programs, bytes")
  target_link_options(velto_flags INTERFACE -Wl,--stack,${VELTO_STACK_RESERVE})
endif()
