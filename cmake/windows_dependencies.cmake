# What the Windows build uses in place of the Linux packages. Debian ships no mingw builds of
# them, so the header-only ones are taken from the Linux packages' headers (they are platform
# neutral), and Brotli's decoder is compiled from Debian's source package that
# scripts/deps.sh unpacks. libcurl and libsodium have no Windows form here (see the README).
set(KAVRO_BROTLI_SOURCE_DIR /usr/local/src/kavro-mingw/brotli
    CACHE PATH "Brotli source tree (Debian source package)")
if(NOT EXISTS ${KAVRO_BROTLI_SOURCE_DIR}/c/include/brotli/decode.h)
  message(FATAL_ERROR "No Brotli source in ${KAVRO_BROTLI_SOURCE_DIR}: run scripts/deps.sh")
endif()

# Only these directories of /usr/include are visible, so no glibc header can leak in.
set(header_dir ${CMAKE_BINARY_DIR}/header-only)
file(MAKE_DIRECTORY ${header_dir})
foreach(entry nlohmann asio asio.hpp spdlog fmt)
  if(NOT EXISTS ${header_dir}/${entry})
    file(CREATE_LINK /usr/include/${entry} ${header_dir}/${entry} SYMBOLIC)
  endif()
endforeach()

add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
target_include_directories(nlohmann_json::nlohmann_json SYSTEM INTERFACE ${header_dir})

add_library(spdlog::spdlog INTERFACE IMPORTED)
target_include_directories(spdlog::spdlog SYSTEM INTERFACE ${header_dir})
target_compile_definitions(spdlog::spdlog INTERFACE SPDLOG_HEADER_ONLY FMT_HEADER_ONLY)

# The encoder only for the tests, which compress what the decoder reads.
foreach(part dec enc)
  file(GLOB brotli_sources ${KAVRO_BROTLI_SOURCE_DIR}/c/common/*.c ${KAVRO_BROTLI_SOURCE_DIR}/c/${part}/*.c)
  add_library(brotli${part}_windows STATIC EXCLUDE_FROM_ALL ${brotli_sources})
  target_include_directories(brotli${part}_windows SYSTEM PUBLIC ${KAVRO_BROTLI_SOURCE_DIR}/c/include)
  set_target_properties(brotli${part}_windows PROPERTIES COMPILE_OPTIONS "-w")
endforeach()
add_library(PkgConfig::BROTLIDEC ALIAS brotlidec_windows)
add_library(PkgConfig::BROTLIENC ALIAS brotlienc_windows)

# The whole program is one .exe: no runtime DLLs to ship beside it or to find under Wine.
add_link_options(-static)
# Lean: the full windows.h pulls in winsock.h, which Asio's winsock2.h cannot sit beside.
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 UNICODE _UNICODE WIN32_LEAN_AND_MEAN)
