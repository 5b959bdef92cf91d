# Cross-building for arm64 on Debian with its cross compiler and its arm64
# libraries installed side by side with the machine's own (multiarch):
#
#   cmake -S . -B build-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake
#
# scripts/cross-arm64 installs what this needs, builds and runs the tests.
# The tests run under qemu-user (qemu-aarch64), which finds the arm64
# loader and libraries in /lib/ld-linux-aarch64.so.1 and
# /usr/lib/aarch64-linux-gnu. PELMORA_CROSS_ROOT names a folder holding
# further arm64 development files under usr/ (the -dev packages that cannot
# be installed beside the machine's own; the script unpacks them there).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
# find_library and find_package look in lib/aarch64-linux-gnu of each
# prefix; the machine's own lib/x86_64-linux-gnu is never searched.
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64)

set(PELMORA_CROSS_ROOT "" CACHE PATH "A folder of further arm64 development files (usr/...)")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES PELMORA_CROSS_ROOT)
if(PELMORA_CROSS_ROOT)
  list(PREPEND CMAKE_PREFIX_PATH ${PELMORA_CROSS_ROOT}/usr)
  # The programs link those libraries from there; at run time the arm64
  # runtime packages installed on the machine provide them.
  set(CMAKE_EXE_LINKER_FLAGS_INIT "-Wl,-rpath-link,${PELMORA_CROSS_ROOT}/usr/lib/aarch64-linux-gnu")
  set(CMAKE_SHARED_LINKER_FLAGS_INIT "-Wl,-rpath-link,${PELMORA_CROSS_ROOT}/usr/lib/aarch64-linux-gnu")
endif()

# pkg-config reads the arm64 .pc files only.
set(ENV{PKG_CONFIG_LIBDIR}
    "${PELMORA_CROSS_ROOT}/usr/lib/aarch64-linux-gnu/pkgconfig:/usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
