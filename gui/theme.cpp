#include "gui/theme.h"

#include <cstdio>
#include <span>
#include <utility>

#include "art/blobs.h"

namespace vendrel::gui {
namespace {

// The title face draws only the game's name, at a large size.
constexpr ImWchar title_ranges[] = {0x0020, 0x007E, 0};

// Whether a face draws texts from outside (release notes, messages of the system, a folder
// name) that may be in Chinese, Japanese or Korean, or only the launcher's own.
enum class OutsideTexts : unsigned char { no, yes };

struct FaceFiles {
  std::span<const std::byte> face;
  std::span<const std::byte> fallback;  // what the face lacks of the scripts and symbols
};

ImFontConfig face_config(float size, const char* name) {
  ImFontConfig config;
  config.FontDataOwnedByAtlas = false;  // the bytes live in the executable
  config.OversampleH = 2;
  config.OversampleV = 1;
  config.PixelSnapH = false;
  std::snprintf(config.Name, sizeof config.Name, "%s %.0f", name, static_cast<double>(size));
  return config;
}

ImFont* add_file(ImFontAtlas& atlas, std::span<const std::byte> file, float size,
                 const ImWchar* ranges, ImFontConfig config) {
  // The atlas only reads the bytes; the API takes them as mutable for the owned case.
  void* data = const_cast<std::byte*>(file.data());
  return atlas.AddFontFromMemoryTTF(data, static_cast<int>(file.size()), size, &config, ranges);
}

// The face, then merged into it its fallback and, for a face of outside texts, the CJK face,
// each at the same size: a character comes from the first of them that has it. (The atlas
// copies every file it is given until its input is cleared: the CJK face is five megabytes.)
ImFont* add_face(ImFontAtlas& atlas, const FaceFiles& files, float size, const ImWchar* ranges,
                 const char* name, OutsideTexts outside = OutsideTexts::no) {
  ImFont* font = add_file(atlas, files.face, size, ranges, face_config(size, name));
  if (files.fallback.empty()) return font;
  ImFontConfig merged = face_config(size, name);
  merged.MergeMode = true;
  add_file(atlas, files.fallback, size, ranges, merged);
  if (outside == OutsideTexts::yes) {
    merged.FontNo = 0;  // the proportional face of the collection
    add_file(atlas, art::fallback_cjk_ttc(), size, ranges, merged);
  }
  return font;
}

ImVec4 colour(int r, int g, int b, int a = 255) {
  return ImVec4(r / 255.0f, g / 255.0f, b / 255.0f, a / 255.0f);
}

}  // namespace

Fonts add_fonts(ImFontAtlas& atlas, const ImWchar* text_ranges) {
  atlas.Clear();
  atlas.TexDesiredWidth = 4096;
  // Only the rows the faces fill: a power-of-two height would leave up to half of it empty.
  atlas.Flags |= ImFontAtlasFlags_NoPowerOfTwoHeight;
  const FaceFiles lato{art::lato_regular_ttf(), art::fallback_regular_ttf()};
  const FaceFiles bold{art::lato_bold_ttf(), art::fallback_bold_ttf()};
  const FaceFiles marcellus{art::marcellus_font(), art::fallback_regular_ttf()};
  Fonts f;
  // Lato comes first so it is the toolkit's default face.
  f.body16 = add_face(atlas, lato, 16, text_ranges, "Lato", OutsideTexts::yes);
  f.body14 = add_face(atlas, lato, 14, text_ranges, "Lato");
  f.body17 = add_face(atlas, lato, 17, text_ranges, "Lato");
  f.bold11 = add_face(atlas, bold, 11, text_ranges, "Bold");
  f.bold12 = add_face(atlas, bold, 12, text_ranges, "Bold", OutsideTexts::yes);
  f.bold13 = add_face(atlas, bold, 13, text_ranges, "Bold");
  f.bold14 = add_face(atlas, bold, 14, text_ranges, "Bold");
  f.bold15 = add_face(atlas, bold, 15, text_ranges, "Bold");
  f.bold17 = add_face(atlas, bold, 17, text_ranges, "Bold");
  f.bold19 = add_face(atlas, bold, 19, text_ranges, "Bold");
  f.marcellus20 = add_face(atlas, marcellus, 20, text_ranges, "Marcellus");
  f.marcellus30 = add_face(atlas, marcellus, 30, text_ranges, "Marcellus");
  f.marcellus_title = add_face(atlas, {art::marcellus_font(), {}}, 122, title_ranges, "Marcellus");
  f.monospace = atlas.AddFontDefault();
  return f;
}

void AtlasDelete::operator()(ImFontAtlas* atlas) const { IM_DELETE(atlas); }

BuiltFonts build_fonts(std::vector<ImWchar> text_ranges) {
  BuiltFonts built;
  built.atlas.reset(IM_NEW(ImFontAtlas)());
  built.fonts = add_fonts(*built.atlas, text_ranges.data());
  unsigned char* pixels = nullptr;
  int width = 0;
  int height = 0;
  // The backend uploads RGBA; converting here keeps that off the window thread too.
  built.atlas->GetTexDataAsRGBA32(&pixels, &width, &height);
  // The faces are built: the copies of the font files and the ranges are not needed again.
  built.atlas->ClearInputData();
  return built;
}

void install_style() {
  ImGui::StyleColorsDark();
  ImGuiStyle& style = ImGui::GetStyle();
  ImVec4* c = style.Colors;
  c[ImGuiCol_Text] = colour(249, 249, 235);
  c[ImGuiCol_TextDisabled] = colour(182, 204, 194, 150);
  c[ImGuiCol_WindowBg] = colour(18, 46, 43);
  c[ImGuiCol_PopupBg] = colour(18, 46, 43);
  c[ImGuiCol_ChildBg] = colour(0, 0, 0, 0);
  c[ImGuiCol_Border] = colour(60, 82, 75);
  c[ImGuiCol_BorderShadow] = colour(0, 0, 0, 0);
  // Fields and check boxes sit on the extreme background; buttons on the weak fills.
  c[ImGuiCol_FrameBg] = colour(10, 32, 31);
  c[ImGuiCol_FrameBgHovered] = colour(60, 82, 75);
  c[ImGuiCol_FrameBgActive] = colour(60, 82, 75);
  c[ImGuiCol_Button] = colour(35, 68, 61);
  c[ImGuiCol_ButtonHovered] = colour(53, 91, 77);
  c[ImGuiCol_ButtonActive] = colour(34, 90, 75);
  c[ImGuiCol_Header] = colour(38, 105, 90);
  c[ImGuiCol_HeaderHovered] = colour(53, 91, 77);
  c[ImGuiCol_HeaderActive] = colour(38, 105, 90);
  c[ImGuiCol_TextSelectedBg] = colour(38, 105, 90);
  c[ImGuiCol_CheckMark] = colour(244, 208, 130);
  c[ImGuiCol_SliderGrab] = colour(244, 208, 130);
  c[ImGuiCol_SliderGrabActive] = colour(244, 208, 130);
  c[ImGuiCol_Separator] = colour(60, 82, 75);
  c[ImGuiCol_SeparatorHovered] = colour(60, 82, 75);
  c[ImGuiCol_SeparatorActive] = colour(60, 82, 75);
  c[ImGuiCol_PlotHistogram] = colour(244, 208, 130);
  c[ImGuiCol_NavHighlight] = colour(244, 208, 130);
  c[ImGuiCol_ModalWindowDimBg] = colour(0, 0, 0, 155);
  c[ImGuiCol_ScrollbarBg] = colour(10, 32, 31);
  c[ImGuiCol_ScrollbarGrab] = colour(60, 82, 75);
  c[ImGuiCol_TitleBg] = colour(10, 32, 31);
  c[ImGuiCol_TitleBgActive] = colour(10, 32, 31);

  style.ItemSpacing = ImVec2(12, 10);
  style.FramePadding = ImVec2(14, 9);
  style.WindowPadding = ImVec2(12, 12);
  style.WindowRounding = 26;
  style.PopupRounding = 8;
  style.FrameRounding = 6;
  style.GrabRounding = 6;
  style.WindowBorderSize = 1;
  style.PopupBorderSize = 1;
  style.FrameBorderSize = 1;
}

}  // namespace vendrel::gui
