# worker_embedding: the sentence-embedding engine and the caption embedding.
# OpenBLAS (its library and cblas.h) comes from pkg-config at top level.

add_library(worker_embedding STATIC
  ${CMAKE_CURRENT_LIST_DIR}/caption_embedding.cpp
  ${CMAKE_CURRENT_LIST_DIR}/embedding_blob.cpp
  ${CMAKE_CURRENT_LIST_DIR}/embedding/basic_tokenizer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/embedding/bert_config.cpp
  ${CMAKE_CURRENT_LIST_DIR}/embedding/bert_encoder.cpp
  ${CMAKE_CURRENT_LIST_DIR}/embedding/blas_threads.cpp
  ${CMAKE_CURRENT_LIST_DIR}/embedding/embedding_rows.cpp
  ${CMAKE_CURRENT_LIST_DIR}/embedding/hub_cache.cpp
  ${CMAKE_CURRENT_LIST_DIR}/embedding/hub_download.cpp
  ${CMAKE_CURRENT_LIST_DIR}/embedding/model_files.cpp
  ${CMAKE_CURRENT_LIST_DIR}/embedding/model_layout.cpp
  ${CMAKE_CURRENT_LIST_DIR}/embedding/model_resolver.cpp
  ${CMAKE_CURRENT_LIST_DIR}/embedding/pooling.cpp
  ${CMAKE_CURRENT_LIST_DIR}/embedding/safetensors_reader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/embedding/safetensors_writer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/embedding/sentence_encoder.cpp
  ${CMAKE_CURRENT_LIST_DIR}/embedding/wide_loops.cpp
  ${CMAKE_CURRENT_LIST_DIR}/embedding/wordpiece_tokenizer.cpp
)
# The batch path's loops over many values, which only the
# vectoriser of -O3 turns into vector code (about ten times faster).
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/embedding/wide_loops.cpp
  PROPERTIES COMPILE_OPTIONS "-O3")
target_link_libraries(worker_embedding
  PUBLIC worker_common
  PRIVATE worker_options worker_net PkgConfig::OPENBLAS PkgConfig::UTF8PROC)
