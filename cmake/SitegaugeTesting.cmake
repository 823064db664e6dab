# sitegauge_add_qtest(NAME SOURCES a.cpp ... LIBS lib ... [LABELS l ...] [TIMEOUT s])
# Builds a Qt Test executable and registers it with CTest, run on the offscreen
# platform with a private runtime folder so Qt stays quiet.
function(sitegauge_add_qtest name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_link_libraries(${name} PRIVATE Qt6::Test ${ARG_LIBS})
  if(WIN32 AND TARGET Qt6::QOffscreenIntegrationPlugin)
    # A static Qt links only the Windows platform by default.
    qt_import_plugins(${name} INCLUDE Qt6::QOffscreenIntegrationPlugin)
  endif()
  set(platform_arguments "")
  if(WIN32 AND CMAKE_CROSSCOMPILING)
    # Wine hands no QT_* variable to a Windows program, so QT_QPA_PLATFORM
    # below never reaches it. A test that makes a QApplication (QTEST_MAIN or
    # a main of its own) takes the platform as Qt's own command-line option
    # instead; the other mains would refuse the option as one of Qt Test's.
    list(GET ARG_SOURCES 0 main_source)
    file(READ ${CMAKE_CURRENT_SOURCE_DIR}/${main_source} main_text)
    if(main_text MATCHES "QTEST_MAIN\\(|QApplication [A-Za-z]+\\(argc")
      set(platform_arguments -platform offscreen)
    endif()
  endif()
  add_test(NAME ${name} COMMAND ${name} ${platform_arguments})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  if(SITEGAUGE_SANITIZE OR SITEGAUGE_FUZZ)
    math(EXPR ARG_TIMEOUT "${ARG_TIMEOUT} * 3") # the sanitizers' checks slow every test down
  endif()
  set_tests_properties(${name} PROPERTIES
    TIMEOUT ${ARG_TIMEOUT}
    LABELS "${ARG_LABELS}"
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;XDG_RUNTIME_DIR=${CMAKE_BINARY_DIR}/xdg-runtime;QT_LOGGING_RULES=qt.qpa.*=false")
endfunction()

file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/xdg-runtime)
file(CHMOD ${CMAKE_BINARY_DIR}/xdg-runtime DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)

if(WIN32 AND CMAKE_CROSSCOMPILING)
  # Qt's offscreen platform on Windows reads fonts only from the "fonts" folder
  # under its library path, and QT_QPA_FONTDIR does not pass through Wine. A
  # qt.conf beside the tests puts that path in tests/, and the fonts the Linux
  # tests measure with are copied there, so both builds lay out the same text.
  file(WRITE ${CMAKE_BINARY_DIR}/tests/qt.conf "[Paths]\nPrefix=.\nLibraries=.\n")
  file(GLOB sitegauge_test_fonts
       /usr/share/fonts/truetype/liberation/LiberationSans-*.ttf
       /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf
       /usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf)
  if(NOT sitegauge_test_fonts)
    message(FATAL_ERROR "the Windows tests need fonts-liberation and fonts-dejavu-core")
  endif()
  file(COPY ${sitegauge_test_fonts} DESTINATION ${CMAKE_BINARY_DIR}/tests/fonts)
endif()
