#include "cue-renderer.h"

namespace subrender {

struct Renderer::Impl {
  Options options;
  std::vector<Bitmap> bitmaps;
  bool reused = false;
  uint64_t generation = 0;
};

Renderer::Renderer (Options options) : impl_ (new Impl) { impl_->options = options; }
Renderer::~Renderer () = default;
void Renderer::set_options (const Options &options) { impl_->options = options; }
const Options &Renderer::options () const { return impl_->options; }
const std::vector<Bitmap> &
Renderer::render (const std::vector<const GstStructure *> &, int, int)
{
  return impl_->bitmaps;
}
bool Renderer::last_render_reused_layout () const { return impl_->reused; }
uint64_t Renderer::generation () const { return impl_->generation; }
std::vector<CueBox>
Renderer::layout (const std::vector<const GstStructure *> &, int, int)
{
  return {};
}
void Renderer::reset () {}

}  // namespace subrender
