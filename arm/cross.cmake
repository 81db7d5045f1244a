# What the toolchain files of the ARM builds share: Debian's cross compiler
# for arm_triplet, the libraries from build-ARCH/sysroot (made by
# arm/sysroot) and qemu-user to run what is built there. The C and C++
# runtime to link against is the cross compiler's own; the sysroot's copy of
# it is what the programs run with.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_CXX_COMPILER ${arm_triplet}-g++)
get_filename_component(arm_sysroot ${CMAKE_CURRENT_LIST_DIR}/../build-${arm_arch}/sysroot ABSOLUTE)
set(CMAKE_LIBRARY_ARCHITECTURE ${arm_triplet})
set(CMAKE_FIND_ROOT_PATH ${arm_sysroot} /usr/${arm_triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR ${arm_qemu} -L ${arm_sysroot})
set(ENV{PKG_CONFIG_SYSROOT_DIR} ${arm_sysroot})
set(ENV{PKG_CONFIG_LIBDIR} ${arm_sysroot}/usr/lib/${arm_triplet}/pkgconfig:${arm_sysroot}/usr/share/pkgconfig)
# The libraries' own dependencies (libxcb under libX11, say) are found there too.
set(CMAKE_EXE_LINKER_FLAGS_INIT
    "-Wl,-rpath-link,${arm_sysroot}/usr/lib/${arm_triplet}:${arm_sysroot}/lib/${arm_triplet}")
