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
endif()
