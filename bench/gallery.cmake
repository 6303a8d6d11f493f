# gallery_bench_library: a library of full-size photos for the gallery's
# first-paint bench (bench/gallery_first_paint.sh). Needs the tests' host
# tables.
if(TARGET test_support_db)
  add_executable(gallery_bench_library ${CMAKE_CURRENT_LIST_DIR}/gallery_library.cpp)
  set_target_properties(gallery_bench_library PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
  target_link_libraries(gallery_bench_library PRIVATE
    test_support_db tools_image_codec worker_store worker_options)
endif()
