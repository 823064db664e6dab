# Checked builds, each in a build folder of its own:
#   -DSITEGAUGE_SANITIZE=ON  everything under AddressSanitizer and UndefinedBehaviorSanitizer
#                            (g++ or clang++); `./test.sh --sanitize` runs the suite so.
#   -DSITEGAUGE_FUZZ=ON      the same, with libFuzzer's coverage, and the fuzz targets of
#                            tests/fuzz linked against libFuzzer (clang++ only).
option(SITEGAUGE_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(SITEGAUGE_FUZZ "Build the libFuzzer targets of tests/fuzz (needs clang++)" OFF)

if(SITEGAUGE_SANITIZE OR SITEGAUGE_FUZZ)
  # Any undefined behaviour stops the program, so a test that meets one fails.
  set(SITEGAUGE_SANITIZER_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_compile_options(${SITEGAUGE_SANITIZER_FLAGS})
  add_link_options(${SITEGAUGE_SANITIZER_FLAGS})
endif()

if(SITEGAUGE_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "SITEGAUGE_FUZZ needs clang++ (libFuzzer): -DCMAKE_CXX_COMPILER=clang++")
  endif()
  # Coverage for the fuzzer in every library; only the fuzz targets link libFuzzer itself.
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
