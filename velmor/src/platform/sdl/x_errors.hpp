// Xlib's errors on the window's connection. A window that another client destroyed (as
// `xdotool windowclose` does) makes the library's next requests on it fail with BadWindow, which
// Xlib's default handler answers by ending the process: here they are the window's end instead,
// which the event loop hands on as a close.
#pragma once

struct SDL_Window;

namespace velmor::platform::sdl {

// Puts the handler in front of the one in place (SDL's, which ends in Xlib's) unless it is there
// already, when the process has Xlib loaded; errors about other resources still go there.
void handle_x_errors();
// The window whose failed requests mean that it is gone; nothing off X11.
void watch_x_window(SDL_Window* window);
// Destroys the window. One already gone stays watched, as destroying it fails too, and its
// errors are waited for here: SDL's video, once it quits, puts back the handler it found.
void destroy_watched_window(SDL_Window* window);
// True once after the watched window was found destroyed.
[[nodiscard]] bool take_x_window_destroyed();

}  // namespace velmor::platform::sdl
