# zef_module(<folder> [NAME <target>] [LIBS ...])
# Builds the *.cpp files directly inside <folder> into a static library
# (named zef_<folder> unless NAME is given). Sub-folders are not globbed:
# they are modules or programs of their own. A folder without sources
# becomes an interface library, so dependants link whatever is there.
function(zef_module folder)
  cmake_parse_arguments(M "" "NAME" "LIBS" ${ARGN})
  if(NOT M_NAME)
    string(REPLACE "/" "_" M_NAME "zef_${folder}")
  endif()
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${folder}/*.cpp)
  list(FILTER sources EXCLUDE REGEX "/app/main\\.cpp$")
  file(GLOB headers CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${folder}/*.h)
  if(sources)
    add_library(${M_NAME} STATIC ${sources} ${headers})
    target_include_directories(${M_NAME} PUBLIC ${CMAKE_SOURCE_DIR})
    target_link_libraries(${M_NAME} PUBLIC ${M_LIBS})
    get_target_property(uses_qt ${M_NAME} LINK_LIBRARIES)
    if(uses_qt MATCHES "Qt6::")
      set_target_properties(${M_NAME} PROPERTIES AUTOMOC ON)
    endif()
    target_compile_definitions(${M_NAME} PUBLIC
      ZEF_VERSION_STRING="${PROJECT_VERSION}")
  else()
    add_library(${M_NAME} INTERFACE)
    target_include_directories(${M_NAME} INTERFACE ${CMAKE_SOURCE_DIR})
    target_link_libraries(${M_NAME} INTERFACE ${M_LIBS})
  endif()
endfunction()

# zef_add_test(<name> SOURCES ... [LIBS ...] [QT])
# One GoogleTest program; each test case becomes one CTest test. The
# shared main isolates HOME and the XDG folders in a private temporary
# folder; with QT it also creates an offscreen QApplication.
function(zef_add_test name)
  cmake_parse_arguments(T "QT" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  if(T_QT)
    target_link_libraries(${name} PRIVATE zef_test_support_qt)
  else()
    target_link_libraries(${name} PRIVATE zef_test_support)
  endif()
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock)
  target_compile_definitions(${name} PRIVATE
    ZEF_BUILD_DIR="${CMAKE_BINARY_DIR}"
    ZEF_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" TIMEOUT 300)
endfunction()
