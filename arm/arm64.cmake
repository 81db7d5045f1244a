# 64-bit ARM (Debian arm64), as on a Raspberry Pi 3, 4 or 5 with a 64-bit system.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(arm_arch arm64)
set(arm_triplet aarch64-linux-gnu)
set(arm_qemu qemu-aarch64-static)
include(${CMAKE_CURRENT_LIST_DIR}/cross.cmake)
