target_link_libraries(vexa PUBLIC z zstd)
