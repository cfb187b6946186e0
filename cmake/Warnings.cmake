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
