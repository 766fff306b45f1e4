# Every third-party library Kelvara builds against; the Debian packages are listed in
# scripts/install-deps.sh.
find_package(Qt6 REQUIRED COMPONENTS Core Gui Widgets Concurrent DBus)
find_package(nlohmann_json 3.10 REQUIRED)
find_package(fmt REQUIRED)
find_package(PkgConfig REQUIRED)

pkg_check_modules(FFMPEG REQUIRED IMPORTED_TARGET
  libavformat libavcodec libavutil libswscale libswresample libavfilter)
pkg_check_modules(SNDFILE REQUIRED IMPORTED_TARGET sndfile)
pkg_check_modules(PULSE REQUIRED IMPORTED_TARGET libpulse)
pkg_check_modules(XCB REQUIRED IMPORTED_TARGET xcb xcb-xinput xcb-xfixes xcb-record xcb-randr)
find_package(Threads REQUIRED)

# The speech denoiser: RNNoise when it is installed, else WebRTC's noise suppressor.
pkg_check_modules(RNNOISE IMPORTED_TARGET rnnoise)
if(NOT RNNOISE_FOUND)
  pkg_check_modules(WEBRTC_AUDIO REQUIRED IMPORTED_TARGET webrtc-audio-processing)
endif()

if(KELVARA_BUILD_TESTS)
  # The capture tests drive the pointer and keys (XTest) and play sound (the simple API).
  pkg_check_modules(XCB_XTEST REQUIRED IMPORTED_TARGET xcb-xtest)
  pkg_check_modules(PULSE_SIMPLE REQUIRED IMPORTED_TARGET libpulse-simple)
  find_package(GTest REQUIRED)
  include(GoogleTest)
  # The loudness tests check our measurement against libebur128.
  pkg_check_modules(EBUR128 REQUIRED IMPORTED_TARGET libebur128)
endif()
