# The GPU backend's build additions to the host code: it draws through plume.
target_link_libraries(tavel_host PUBLIC plume)
