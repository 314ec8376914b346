# One static library per layer, built from every source in its folder (sub-folders included),
# except app/main.cpp, which is the program's entry.
function(dryer_layer name)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
       ${CMAKE_SOURCE_DIR}/${name}/*.cpp ${CMAKE_SOURCE_DIR}/${name}/*.c)
  list(FILTER sources EXCLUDE REGEX "/app/main\\.cpp$")
  if(NOT sources)
    set(sources ${CMAKE_SOURCE_DIR}/cmake/empty.cpp)
  endif()
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
  if(ARGN)
    target_link_libraries(${name} PUBLIC ${ARGN})
  endif()
endfunction()

# A program of the whole system: every object of every layer is linked in, referenced or not, so
# that what an object registers at start-up (a hook, a page, a device class) is part of the
# program. Registrations added later to any layer need nothing here.
set(DRYER_LAYERS platform framework automation machine gui app)
function(dryer_program name)
  add_executable(${name} ${ARGN})
  target_link_libraries(${name} PRIVATE app)
  string(REPLACE ";" "," layers "${DRYER_LAYERS}")
  set_property(TARGET ${name} PROPERTY LINK_LIBRARY_OVERRIDE "WHOLE_ARCHIVE,${layers}")
endfunction()

# One GoogleTest program per layer from tests/<layer>/*.cpp; tests/support holds shared fixtures.
function(dryer_tests name lib)
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/${name}/*.cpp)
  if(NOT sources)
    return()
  endif()
  file(GLOB support CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/support/*.cpp)
  add_executable(${name}_tests ${sources} ${support})
  target_link_libraries(${name}_tests PRIVATE ${lib} GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(${name}_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  gtest_discover_tests(${name}_tests
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
    PROPERTIES LABELS "${name}"
    DISCOVERY_TIMEOUT 60)
endfunction()
