# orvane_module(<name> SOURCES <files...> [PUBLIC <deps...>] [PRIVATE <deps...>])
#
# One static library per src/ folder, named orvane_<name>. PUBLIC lists what the
# module's own headers expose (callers get it too); everything else is PRIVATE,
# so a backend's system libraries (X11, Tesseract, AT-SPI) stay inside the one
# module that uses them. Sources are listed by hand: a new file is a visible
# change to the module's CMakeLists.txt.
function(orvane_module name)
  cmake_parse_arguments(PARSE_ARGV 1 module "" "" "SOURCES;PUBLIC;PRIVATE")
  if(NOT module_SOURCES)
    message(FATAL_ERROR "orvane_module(${name}) lists no sources")
  endif()
  add_library(orvane_${name} STATIC ${module_SOURCES})
  target_include_directories(orvane_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_compile_options(orvane_${name} PRIVATE ${ORVANE_WARNINGS})
  target_link_libraries(orvane_${name} PUBLIC ${module_PUBLIC} PRIVATE ${module_PRIVATE})
endfunction()
