// The sample game, Linux edition: one window with a hole on the island course, drawn with
// SDL2's renderer. Shows whether the launcher asked for the solo room; ends with 0 when closed.
#include <SDL2/SDL.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "test_hooks.h"

namespace {

// A 3 × 5 block font for the few capitals the scene writes.
const char* glyph(char c) {
  // Each string holds five rows of three cells, top row first, with '1' for a filled cell: 'L'
  // reads 100, 100, 100, 100, 111.
  switch (c) {
    case 'S':
      return "111100111001111";
    case 'O':
      return "111101101101111";
    case 'L':
      return "100100100100111";
    case 'N':
      return "111101101101101";
    case 'I':
      return "111010010010111";
    case 'E':
      return "111100111100111";
    case 'R':
      return "110101110101101";
    case 'M':
      return "101111111101101";
    case 'D':
      return "110101101101110";
    case 'V':
      return "101101101101010";
    case 'A':
      return "010101111101101";
    // The space in "SOLO ROOM" lands here and comes out as an empty cell. A capital with no case
    // above would vanish the same way, so new wording may need new cases. The string keeps its 15
    // characters because draw_text reads them all.
    default:
      return "000000000000000";
  }
}

// Draws in the renderer's current colour, so the caller sets that first; x and y are the top left
// corner of the first letter.
void draw_text(SDL_Renderer* renderer, int x, int y, int scale, const std::string& text) {
  for (char c : text) {
    const char* bits = glyph(c);
    for (int row = 0; row < 5; ++row) {
      for (int col = 0; col < 3; ++col) {
        if (bits[row * 3 + col] == '1') {
          SDL_Rect r{x + col * scale, y + row * scale, scale, scale};
          SDL_RenderFillRect(renderer, &r);
        }
      }
    }
    // Three columns of blocks and one empty column as the gap: at scale 6 the letters of "VENDREL"
    // start at x = 24, 48, 72 and so on.
    x += 4 * scale;
  }
}

// Fills the circle with one horizontal line per row, in the current colour. Half the width of a
// row comes from Pythagoras: for radius 7, row dy = 3 gives sqrt(40), cut to 6, and the rows at dy
// = ±7 are a single point. dy stays within the radius, so the root is never taken of a negative
// number.
void fill_circle(SDL_Renderer* renderer, int cx, int cy, int radius) {
  for (int dy = -radius; dy <= radius; ++dy) {
    int dx = static_cast<int>(std::sqrt(double(radius * radius - dy * dy)));
    SDL_RenderDrawLine(renderer, cx - dx, cy + dy, cx + dx, cy + dy);
  }
}

// Paints from back to front, so the order of the steps decides what covers what. Sky, sea and
// ground together cover the window, which is why the frame needs no clearing first. t is in
// seconds and drives the flag and the ball.
void draw_scene(SDL_Renderer* renderer, int w, int h, bool solo, double t) {
  // Sky fading into the sea, then the fairway and the green.
  for (int y = 0; y < h / 2; ++y) {
    // Multiplying before dividing keeps the integer steps fine: at h = 600, k runs from 120 at the
    // top to 219 at y = 299. With h / 2 = 0 the loop body does not run, so nothing is divided by
    // zero.
    Uint8 k = static_cast<Uint8>(120 + 100 * y / (h / 2));
    SDL_SetRenderDrawColor(renderer, 90, k, 230, 255);
    SDL_RenderDrawLine(renderer, 0, y, w, y);
  }
  SDL_SetRenderDrawColor(renderer, 40, 110, 170, 255);
  SDL_Rect sea{0, h / 2 - 20, w, 40};
  SDL_RenderFillRect(renderer, &sea);
  for (int y = h / 2 + 20; y < h; ++y) {
    Uint8 g = static_cast<Uint8>(120 + 60 * (y - h / 2) / (h / 2));
    SDL_SetRenderDrawColor(renderer, 50, g, 60, 255);
    SDL_RenderDrawLine(renderer, 0, y, w, y);
  }
  SDL_SetRenderDrawColor(renderer, 90, 200, 100, 255);
  fill_circle(renderer, w * 2 / 3, h * 2 / 3, h / 6);
  // The hole, the pin and a flag that waves.
  int hx = w * 2 / 3, hy = h * 2 / 3;
  SDL_SetRenderDrawColor(renderer, 20, 30, 20, 255);
  fill_circle(renderer, hx, hy, 7);
  SDL_SetRenderDrawColor(renderer, 240, 240, 230, 255);
  SDL_RenderDrawLine(renderer, hx, hy, hx, hy - 120);
  SDL_SetRenderDrawColor(renderer, 230, 60, 50, 255);
  // Swings between -6 and 6 pixels, once in about two seconds.
  int wave = static_cast<int>(6 * std::sin(t * 3));
  // The lines fan out from the pin, starting lower by half a pixel each time, and end at one
  // height. The sway grows with i: with wave = 6 the first line ends at hx + 45 and the last at hx
  // + 50.
  for (int i = 0; i < 30; ++i) {
    SDL_RenderDrawLine(renderer, hx, hy - 120 + i / 2, hx + 45 + wave * i / 30, hy - 120 + 15);
  }
  // The ball rolls toward the hole and starts again.
  double phase = std::fmod(t / 4, 1.0);
  // phase goes from 0 up to, but not including, 1 every four seconds. In a 960 × 600 window at t =
  // 6 it is 0.5, which puts the ball at (400, 470), halfway between (160, 540) and the hole at
  // (640, 400).
  int bx = static_cast<int>(w / 6 + (hx - w / 6) * phase);
  int by = static_cast<int>(h - 60 + (hy - (h - 60)) * phase);
  SDL_SetRenderDrawColor(renderer, 250, 250, 250, 255);
  fill_circle(renderer, bx, by, 6);

  SDL_SetRenderDrawColor(renderer, 249, 249, 235, 255);
  draw_text(renderer, 24, 24, 6, "VENDREL");
  if (solo) {
    SDL_SetRenderDrawColor(renderer, 244, 208, 130, 255);
    draw_text(renderer, 24, 70, 4, "SOLO ROOM");
  } else {
    SDL_SetRenderDrawColor(renderer, 142, 223, 174, 255);
    draw_text(renderer, 24, 70, 4, "ONLINE ROOM");
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  // Runs before SDL starts, so a run that only has to exit needs no display. The test is whether a
  // code is present, not its value: exit code 0 also ends here.
  if (auto code = vendrel::sample::run_test_hooks(args)) return *code;
  const bool solo = vendrel::sample::is_solo(args);

  if (SDL_Init(SDL_INIT_VIDEO) != 0) {
    std::fprintf(stderr, "Vendrel: %s\n", SDL_GetError());
    return 1;
  }
  const char* title = solo ? "Vendrel (solo room)" : "Vendrel";
  SDL_Window* window = SDL_CreateWindow(title, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 960,
                                        600, SDL_WINDOW_RESIZABLE);
  if (window == nullptr) {
    std::fprintf(stderr, "Vendrel: %s\n", SDL_GetError());
    SDL_Quit();
    return 1;
  }
  SDL_Renderer* renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_PRESENTVSYNC);
  // Falls back to drawing on the CPU where no renderer with vertical sync can be made.
  if (renderer == nullptr) renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE);
  if (renderer == nullptr) {
    std::fprintf(stderr, "Vendrel: %s\n", SDL_GetError());
    SDL_DestroyWindow(window);
    SDL_Quit();
    return 1;
  }
  bool running = true;
  while (running) {
    SDL_Event event;
    // Empties the whole queue before each frame, so input does not lag behind the drawing.
    while (SDL_PollEvent(&event)) {
      if (event.type == SDL_QUIT) running = false;
      if (event.type == SDL_KEYDOWN && event.key.keysym.sym == SDLK_ESCAPE) running = false;
    }
    int w = 0, h = 0;
    // Asked anew for each frame because the window can be resized.
    SDL_GetRendererOutputSize(renderer, &w, &h);
    draw_scene(renderer, w, h, solo, SDL_GetTicks() / 1000.0);
    SDL_RenderPresent(renderer);
    // Holds the loop to about 60 frames a second even when the software renderer does not wait for
    // the screen.
    SDL_Delay(16);
  }
  // Torn down in the reverse order of creation.
  SDL_DestroyRenderer(renderer);
  SDL_DestroyWindow(window);
  SDL_Quit();
  return 0;
}
