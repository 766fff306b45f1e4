# Every third-party library Kelvara builds against; the Debian packages are listed in
# scripts/install-deps.sh.
find_package(Qt6 REQUIRED COMPONENTS Core Gui Widgets Concurrent DBus Svg Network)
find_package(nlohmann_json 3.10 REQUIRED)
find_package(fmt REQUIRED)
find_package(PkgConfig REQUIRED)

pkg_check_modules(FFMPEG REQUIRED IMPORTED_TARGET
  libavformat libavcodec libavutil libswscale libswresample)
pkg_check_modules(SNDFILE REQUIRED IMPORTED_TARGET sndfile)

# Filter graphs (sound tempo, GIF palettes).
pkg_check_modules(AVFILTER REQUIRED IMPORTED_TARGET libavfilter)
# HEIF pictures, which Qt's image plugins do not read (a module of ours links it).
pkg_check_modules(HEIF REQUIRED IMPORTED_TARGET libheif)
pkg_check_modules(PULSE REQUIRED IMPORTED_TARGET libpulse)
pkg_check_modules(XCB REQUIRED IMPORTED_TARGET xcb xcb-xfixes xcb-record xcb-randr xcb-shm xcb-composite xcb-damage)
# The screen of a Wayland session, as the screen-cast portal hands it over.
pkg_check_modules(PIPEWIRE REQUIRED IMPORTED_TARGET libpipewire-0.3)
# Cameras plugged in and pulled out.
pkg_check_modules(UDEV REQUIRED IMPORTED_TARGET libudev)
# The font configuration, read at start beside the window system's (Qt draws its text with it).
pkg_check_modules(FONTCONFIG REQUIRED IMPORTED_TARGET fontconfig)
find_package(Threads REQUIRED)

# Text recognition and the matching of what it reads.
pkg_check_modules(TESSERACT REQUIRED IMPORTED_TARGET tesseract)
pkg_check_modules(LEPTONICA REQUIRED IMPORTED_TARGET lept)
find_package(OpenMP REQUIRED COMPONENTS CXX)
find_package(ICU REQUIRED COMPONENTS uc i18n)
pkg_check_modules(PROTOBUF REQUIRED IMPORTED_TARGET protobuf)
find_path(PHONENUMBER_INCLUDE_DIR phonenumbers/phonenumbermatcher.h REQUIRED)
find_library(PHONENUMBER_LIBRARY phonenumber REQUIRED)
add_library(Kelvara::phonenumber UNKNOWN IMPORTED)
set_target_properties(Kelvara::phonenumber PROPERTIES
  IMPORTED_LOCATION ${PHONENUMBER_LIBRARY}
  INTERFACE_INCLUDE_DIRECTORIES ${PHONENUMBER_INCLUDE_DIR}
  INTERFACE_LINK_LIBRARIES PkgConfig::PROTOBUF)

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
  find_package(Qt6 REQUIRED COMPONENTS Test)
  include(GoogleTest)
  # The loudness tests check our measurement against libebur128.
  pkg_check_modules(EBUR128 REQUIRED IMPORTED_TARGET libebur128)
endif()

# Every program and module records only the libraries it calls: a library named on the link line
# for a feature another part uses is not loaded at start for nothing.
add_link_options(LINKER:--as-needed)
