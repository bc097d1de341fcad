target_link_libraries(vexa_core PUBLIC z zstd)
