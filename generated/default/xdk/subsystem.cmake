# The audio library decodes the console's compressed sound formats (XMA, WMA,
# ADPCM) with Debian's libavcodec; everything that links the main image's
# guest code links it too.
pkg_check_modules(TAVEL_AVCODEC REQUIRED IMPORTED_TARGET libavcodec libavutil)
target_link_libraries(${name}_headers INTERFACE PkgConfig::TAVEL_AVCODEC)

# The profile's achievements file is TOML.
target_link_libraries(${name}_headers INTERFACE PkgConfig::TOMLPP)
