# The sentence-embedding engine and the caption embedding, on the tiny model
# folders in data/ (written by scripts/make_test_model.py) and a loopback
# server laid out like the model hub.
if(NOT TARGET PkgConfig::CPPHTTPLIB)
  pkg_check_modules(CPPHTTPLIB REQUIRED IMPORTED_TARGET GLOBAL cpp-httplib)
endif()
worker_add_test(embedding_test
  SOURCES
    embedding_test_support.cpp
    embedding_vectors_test.cpp
    embedding_tokenizer_test.cpp
    embedding_loading_test.cpp
    embedding_resolver_test.cpp
    embedding_caption_test.cpp
    embedding_packed_test.cpp
  LIBS worker_embedding PkgConfig::CPPHTTPLIB Threads::Threads)
target_compile_definitions(embedding_test PRIVATE
  LORVANE_EMBEDDING_TEST_DATA="${CMAKE_CURRENT_SOURCE_DIR}/data")
