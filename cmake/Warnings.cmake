# Warnings are errors everywhere; sanitizers come from ISP_SANITIZE.
add_library(isp_options INTERFACE)
target_compile_options(isp_options INTERFACE -Wall -Wextra -Wpedantic -Werror -Wshadow
                       -Wformat=2 -Wno-format-nonliteral)
if(ISP_SANITIZE)
  string(REPLACE ";" "," _san "${ISP_SANITIZE}")
  target_compile_options(isp_options INTERFACE -fsanitize=${_san} -fno-omit-frame-pointer
                         -fno-sanitize-recover=all)
  target_link_options(isp_options INTERFACE -fsanitize=${_san})
endif()

# libFuzzer targets (tests/fuzz): clang only. Everything they link is built
# with coverage instrumentation and ASan + UBSan; the targets add the fuzzer's
# main. ISP_SANITIZE is not combined with it.
option(ISP_FUZZ "Build the libFuzzer targets (clang only)" OFF)
if(ISP_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "ISP_FUZZ needs clang (CMAKE_CXX_COMPILER=clang++)")
  endif()
  if(ISP_SANITIZE)
    message(FATAL_ERROR "ISP_FUZZ brings its own sanitizers; leave ISP_SANITIZE empty")
  endif()
  target_compile_options(isp_options INTERFACE -fsanitize=fuzzer-no-link,address,undefined
                         -fno-omit-frame-pointer -fno-sanitize-recover=all)
  target_link_options(isp_options INTERFACE -fsanitize=address,undefined)
endif()
