# The typing stub generator links the module's declared typing records (no
# interpreter needed); a CTest case checks the committed stub against it.
add_executable(tezu_stubgen
  ${CMAKE_CURRENT_SOURCE_DIR}/tools/stubgen.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/python/stub_registry.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/python/stub_records.cpp)
target_link_libraries(tezu_stubgen PRIVATE tezu_util)
add_test(NAME typing_stub_is_generated_from_records
         COMMAND tezu_stubgen --check ${CMAKE_CURRENT_SOURCE_DIR}/src/python/tezu.pyi)
