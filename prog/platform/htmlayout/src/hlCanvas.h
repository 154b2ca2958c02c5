#pragma once
#include <litehtml/litehtml.h>
#include <functional>
#include <map>
#include <memory>
#include <stdint.h>
#include <string>
#include <vector>

// litehtml's drawing side: FreeType text (DejaVu faces), PNG and JPEG pictures, rectangles,
// all into a 32-bit buffer (0xAARRGGBB words). Fonts live as long as the canvas, so a document
// made again finds its glyphs cached.
namespace hl
{

struct Image
{
  int width = 0, height = 0;
  std::vector<uint32_t> pixels; // 0xAARRGGBB, rows from the top
};

// PNG or JPEG by signature; false for anything else, a broken file or more than 16M pixels.
bool decode_image(const uint8_t *data, size_t size, Image &out);

class Canvas : public litehtml::document_container
{
public:
  Canvas();
  ~Canvas();

  // Pictures and style sheets by the URI and base URI litehtml gives.
  std::function<const Image *(const std::string &src, const std::string &base)> findImage;
  std::function<void(const std::string &src, const std::string &base)> loadImage;
  std::function<bool(const std::string &url, const std::string &base, std::string &text, std::string &resolved)> findCss;

  int viewWidth = 0, viewHeight = 0;
  void setTarget(uint32_t *pixels, int width, int height, int pitchWords);
  void fill(int x, int y, int w, int h, litehtml::web_color c);

  litehtml::uint_ptr create_font(const litehtml::tchar_t *faceName, int size, int weight, litehtml::font_style italic,
    unsigned int decoration, litehtml::font_metrics *fm) override;
  void delete_font(litehtml::uint_ptr hFont) override {}
  int text_width(const litehtml::tchar_t *text, litehtml::uint_ptr hFont) override;
  void draw_text(litehtml::uint_ptr hdc, const litehtml::tchar_t *text, litehtml::uint_ptr hFont,
    litehtml::web_color color, const litehtml::position &pos) override;
  int pt_to_px(int pt) const override { return pt * 96 / 72; }
  int get_default_font_size() const override { return 16; }
  const litehtml::tchar_t *get_default_font_name() const override { return "DejaVu Sans"; }
  void draw_list_marker(litehtml::uint_ptr hdc, const litehtml::list_marker &marker) override;
  void load_image(const litehtml::tchar_t *src, const litehtml::tchar_t *baseurl, bool redraw_on_ready) override;
  void get_image_size(const litehtml::tchar_t *src, const litehtml::tchar_t *baseurl, litehtml::size &sz) override;
  void draw_background(litehtml::uint_ptr hdc, const litehtml::background_paint &bg) override;
  void draw_borders(litehtml::uint_ptr hdc, const litehtml::borders &borders, const litehtml::position &draw_pos,
    bool root) override;
  void set_caption(const litehtml::tchar_t *caption) override {}
  void set_base_url(const litehtml::tchar_t *base_url) override {}
  void link(const std::shared_ptr<litehtml::document> &doc, const litehtml::element::ptr &el) override {}
  void on_anchor_click(const litehtml::tchar_t *url, const litehtml::element::ptr &el) override {}
  void set_cursor(const litehtml::tchar_t *cursor) override {}
  void transform_text(litehtml::tstring &text, litehtml::text_transform tt) override;
  void import_css(litehtml::tstring &text, const litehtml::tstring &url, litehtml::tstring &baseurl) override;
  void set_clip(const litehtml::position &pos, const litehtml::border_radiuses &bdr_radius, bool valid_x,
    bool valid_y) override;
  void del_clip() override;
  void get_client_rect(litehtml::position &client) const override;
  std::shared_ptr<litehtml::element> create_element(const litehtml::tchar_t *tag_name,
    const litehtml::string_map &attributes, const std::shared_ptr<litehtml::document> &doc) override
  {
    return nullptr;
  }
  void get_media_features(litehtml::media_features &media) const override;
  void get_language(litehtml::tstring &language, litehtml::tstring &culture) const override;

private:
  struct Glyph;
  struct Font;
  struct Face;
  Face *face(const std::string &file);
  const Glyph &glyph(Font &f, char32_t cp);
  void drawImage(const Image &img, int x, int y, int w, int h, const litehtml::position &clip);
  bool clipRect(int &x0, int &y0, int &x1, int &y1) const;
  void blend(uint32_t &dst, litehtml::web_color c, unsigned coverage);

  void *library = nullptr; // FT_Library
  std::map<std::string, std::unique_ptr<Face>> faces;
  std::map<std::string, std::unique_ptr<Font>> fonts;
  std::vector<litehtml::position> clips;
  uint32_t *target = nullptr;
  int targetWidth = 0, targetHeight = 0, targetPitch = 0;
};

// The component's own default style sheet (elements, controls, states).
const char *master_css();

} // namespace hl
