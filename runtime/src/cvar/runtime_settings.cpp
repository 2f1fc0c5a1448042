// Settings the runtime itself declares: the roots of a run, the window and
// display, and the guest C-runtime heap. The log settings live beside the log
// configuration (logging/log_config.cpp).
#include "kiln/cvar.h"

KILN_DEFINE_string(game_data_root, "", "Folder holding the game's files", "Kiln/Storage");
KILN_DEFINE_string(user_data_root, "", "Folder for saves and user data (empty: in the user folder)", "Kiln/Storage");
KILN_DEFINE_string(update_data_root, "", "Folder holding the title update", "Kiln/Storage");
KILN_DEFINE_string(cache_root, "", "Folder for caches (empty: under the user data)", "Kiln/Storage");
KILN_DEFINE_string(metadata_root, "", "Folder for title metadata", "Kiln/Storage");

KILN_DEFINE_bool(fullscreen, false, "Full screen", "Kiln/Display");
KILN_DEFINE_bool(fullscreen_exclusive, false, "Exclusive full screen (changes the display mode)", "Kiln/Display");
KILN_DEFINE_int32(monitor, 0, "Display the window opens on", "Kiln/Display");
KILN_DEFINE_int32(window_width, 1280, "Window width", "Kiln/Display");
KILN_DEFINE_int32(window_height, 720, "Window height", "Kiln/Display");
KILN_DEFINE_string(resolution, "", "Display mode as WIDTHxHEIGHT (empty: the window size)", "Kiln/Display");
KILN_DEFINE_int32(video_mode_width, 0, "Width of the console video mode the game sees (0: 1280 x 720)", "Kiln/Display");
KILN_DEFINE_int32(video_mode_height, 0, "Height of the console video mode the game sees (0: 1280 x 720)", "Kiln/Display");

KILN_DEFINE_int32(kilncrt_heap_size_mb, 256, "Size of the guest C-runtime heap in MB", "Kiln/System",
                  ::kiln::cvar::kLifecycleRestart);
KILN_DEFINE_int32(user_language, 1, "Console language number reported to the game", "Kiln/System");
