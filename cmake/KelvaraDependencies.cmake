# Every third-party library Kelvara builds against; the Debian packages are listed in
# scripts/install-deps.sh.
find_package(Qt6 REQUIRED COMPONENTS Core Gui Widgets Concurrent)
find_package(nlohmann_json 3.10 REQUIRED)
find_package(fmt REQUIRED)
find_package(PkgConfig REQUIRED)

pkg_check_modules(FFMPEG REQUIRED IMPORTED_TARGET
  libavformat libavcodec libavutil libswscale libswresample libavfilter)
pkg_check_modules(SNDFILE REQUIRED IMPORTED_TARGET sndfile)

# The speech denoiser: RNNoise when it is installed, else WebRTC's noise suppressor.
pkg_check_modules(RNNOISE IMPORTED_TARGET rnnoise)
if(NOT RNNOISE_FOUND)
  pkg_check_modules(WEBRTC_AUDIO REQUIRED IMPORTED_TARGET webrtc-audio-processing)
endif()

if(KELVARA_BUILD_TESTS)
  find_package(GTest REQUIRED)
  include(GoogleTest)
  # The loudness tests check our measurement against libebur128.
  pkg_check_modules(EBUR128 REQUIRED IMPORTED_TARGET libebur128)
endif()
