# The operator tools beside the worker. Reading the shared database only:
# lorvane-status (the queue), lorvane-search (the library in plain words),
# lorvane-gallery (an HTML page of what the machine made of each picture) and
# lorvane-check (the worker's configuration before a start). Changing it:
# lorvane-requeue (chosen assets back to pending) and lorvane-reembed
# (caption embeddings of the current model). The library holds everything but
# the main() functions, so the tests and the benchmarks can reach the pieces.
set(OPS_DIR ${CMAKE_CURRENT_SOURCE_DIR}/ops)
add_library(tools_ops STATIC
  ${OPS_DIR}/command_line.cpp
  ${OPS_DIR}/tool_main.cpp
  ${OPS_DIR}/database_checks.cpp
  ${OPS_DIR}/readonly_database.cpp
  ${OPS_DIR}/writable_database.cpp
  ${OPS_DIR}/tag_list_condition.cpp
  ${OPS_DIR}/asset_requeue.cpp
  ${OPS_DIR}/requeue_report.cpp
  ${OPS_DIR}/progress_meter.cpp
  ${OPS_DIR}/embedding_backfill.cpp
  ${OPS_DIR}/reembed_report.cpp
  ${OPS_DIR}/queue_status.cpp
  ${OPS_DIR}/status_report.cpp
  ${OPS_DIR}/live_workers.cpp
  ${OPS_DIR}/worker_report.cpp
  ${OPS_DIR}/prometheus_text.cpp
  ${OPS_DIR}/failure_log.cpp
  ${OPS_DIR}/vector_ranking.cpp
  ${OPS_DIR}/embedding_scan.cpp
  ${OPS_DIR}/query_embedding.cpp
  ${OPS_DIR}/meaning_search.cpp
  ${OPS_DIR}/text_search.cpp
  ${OPS_DIR}/search_table.cpp
  ${OPS_DIR}/library_search.cpp
  ${OPS_DIR}/svg_outline.cpp
  ${OPS_DIR}/html_text.cpp
  ${OPS_DIR}/tag_boxes.cpp
  ${OPS_DIR}/image_info.cpp
  ${OPS_DIR}/gallery_image.cpp
  ${OPS_DIR}/label_placement.cpp
  ${OPS_DIR}/gallery_assets.cpp
  ${OPS_DIR}/gallery_page.cpp
  ${OPS_DIR}/page_file.cpp
  ${OPS_DIR}/check_report.cpp
  ${OPS_DIR}/setting_checks.cpp
  ${OPS_DIR}/job_query_plan.cpp
  ${OPS_DIR}/database_check.cpp
  ${OPS_DIR}/folder_check.cpp
  ${OPS_DIR}/station_probe.cpp
  ${OPS_DIR}/model_check.cpp
  ${OPS_DIR}/name_restore.cpp
  ${OPS_DIR}/service_environment.cpp
  ${OPS_DIR}/time_argument.cpp
)
target_link_libraries(tools_ops
  PUBLIC worker_common worker_store worker_presence worker_failure_line
  PRIVATE worker_options worker_embedding worker_image worker_providers worker_net worker_tagging_rules SQLiteCpp
          SQLite::SQLite3 CURL::libcurl PkgConfig::VIPS PkgConfig::GLIB PkgConfig::OPENBLAS)

foreach(tool status search gallery check requeue reembed)
  add_executable(lorvane-${tool} ${OPS_DIR}/${tool}_main.cpp)
  target_link_libraries(lorvane-${tool} PRIVATE tools_ops worker_options)
endforeach()
# The host's own names back over the worker's display names.
add_executable(lorvane-restore-names ${OPS_DIR}/restore_names_main.cpp)
target_link_libraries(lorvane-restore-names PRIVATE tools_ops worker_options)
