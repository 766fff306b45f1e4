# Every third-party library Kelvara builds against; the Debian packages are listed in
# scripts/install-deps.sh.
find_package(Qt6 REQUIRED COMPONENTS Core Gui Widgets Concurrent DBus Svg Network)
find_package(nlohmann_json 3.10 REQUIRED)
find_package(fmt REQUIRED)
find_package(PkgConfig REQUIRED)

pkg_check_modules(FFMPEG REQUIRED IMPORTED_TARGET
  libavformat libavcodec libavutil libswscale libswresample)
pkg_check_modules(SNDFILE REQUIRED IMPORTED_TARGET sndfile)

# C libraries the program opens when a feature first needs them instead of linking them, so it
# starts without mapping them and all they pull in (platform/system/Modules.h): their headers
# only, and the soname to open as a definition, read from the library the build finds.
find_program(KELVARA_READELF NAMES ${CMAKE_READELF} readelf REQUIRED)
# A library the program opens at run time rather than through the dynamic loader at start: the
# acknowledgments name it beside what the program links, and the package depends on its package,
# which dpkg-shlibdeps cannot see.
# The soname of the shared library `file`.
function(kelvara_soname var file)
  execute_process(COMMAND ${KELVARA_READELF} -d ${file} OUTPUT_VARIABLE dynamic RESULT_VARIABLE result)
  if(NOT result EQUAL 0 OR NOT dynamic MATCHES "Library soname: \\[([^]]+)\\]")
    message(FATAL_ERROR "The soname of ${file} could not be read")
  endif()
  set(${var} ${CMAKE_MATCH_1} PARENT_SCOPE)
endfunction()

function(kelvara_note_opened_library soname file)
  set_property(GLOBAL APPEND PROPERTY KELVARA_OPENED_LIBRARIES "${soname}=${file}")
  file(REAL_PATH ${file} real)
  find_program(KELVARA_DPKG_QUERY dpkg-query)
  if(KELVARA_DPKG_QUERY)
    # dpkg may know the file under /lib or /usr/lib, whichever its package names.
    string(REGEX REPLACE "^/usr/" "/" other ${real})
    if(other STREQUAL real)
      set(other /usr${real})
    endif()
    execute_process(COMMAND ${KELVARA_DPKG_QUERY} -S ${real} ${other} OUTPUT_VARIABLE owner ERROR_QUIET)
    if(owner MATCHES "^([^:,]+)")
      set_property(GLOBAL APPEND PROPERTY KELVARA_OPENED_PACKAGES ${CMAKE_MATCH_1})
    endif()
  endif()
endfunction()
function(kelvara_opened_library target prefix)
  set(file "")
  foreach(library IN LISTS ${prefix}_LINK_LIBRARIES)
    if(library MATCHES "\\.so")
      set(file ${library})
      break()
    endif()
  endforeach()
  kelvara_soname(soname ${file})
  kelvara_note_opened_library(${soname} ${file})
  add_library(${target} INTERFACE IMPORTED)
  set_target_properties(${target} PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${${prefix}_INCLUDE_DIRS}"
    INTERFACE_COMPILE_DEFINITIONS "${prefix}_SONAME=\"${soname}\"")
endfunction()
# Filter graphs (sound tempo, GIF palettes); libavfilter alone pulls in some thirty libraries.
pkg_check_modules(AVFILTER REQUIRED IMPORTED_TARGET libavfilter)
kelvara_opened_library(Kelvara::avfilter AVFILTER)
# HEIF pictures, which Qt's image plugins do not read.
pkg_check_modules(HEIF REQUIRED IMPORTED_TARGET libheif)
kelvara_opened_library(Kelvara::heif HEIF)
pkg_check_modules(PULSE REQUIRED IMPORTED_TARGET libpulse)
pkg_check_modules(XCB REQUIRED IMPORTED_TARGET xcb xcb-xinput xcb-xfixes xcb-record xcb-randr xcb-shm xcb-composite xcb-damage)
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

# FFmpeg's core and libsndfile are bound on first use (LazyLibraries.cmake): the recording bar
# starts without them, and the editor loads them when it first reads a movie. So is PulseAudio's
# client, with some fifteen libraries under it: the first window needs no sound.
enable_language(ASM)
include(LazyLibraries)
# FFmpeg's libraries link some for features the program never uses (network protocols, sound
# fingerprints) or only for rare files (JPEG XL, SVG): they get stand-ins, and the forty libraries
# under them are not loaded until one of those is first used.
kelvara_lazy_libraries(lazy_media_libraries FFMPEG SNDFILE
  STAND_INS libjxl libjxl_threads librsvg-2 libchromaprint libssh-gcrypt libzmq librist librabbitmq)
kelvara_lazy_libraries(lazy_pulse PULSE)
if(KELVARA_STAND_INS)
  # Every program of the build looks for libraries among the stand-ins first: an executable's
  # DT_RPATH, unlike RUNPATH (the linker's default), also serves the libraries it loads. The
  # program itself names them relative to itself (src/app/CMakeLists.txt).
  set(CMAKE_BUILD_RPATH ${KELVARA_STAND_IN_BUILD_DIR})
  string(APPEND CMAKE_EXE_LINKER_FLAGS " -Wl,--disable-new-dtags")
endif()
