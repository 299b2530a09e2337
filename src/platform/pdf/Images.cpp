/*
 * Gives a glyph's PNG bitmap as deflated colour and alpha data, kept in a cache that threads
 * share. glyphImage looks in the cache, has make decode what is not there, and drops the least
 * recently used beyond the budget; an image dropped lives on with those who hold it.
 */
#include "Images.h"

#include <hb-ot.h>
#include <list>
#include <map>
#include <mutex>

#include "Deflate.h"
#include "Png.h"

namespace pdf {
namespace {

using Key = std::pair<const text::FaceInfo*, std::uint32_t>;

std::shared_ptr<const Image> make(const text::FaceInfo& face, std::uint32_t glyph) {
    hb_blob_t* blob = hb_ot_color_glyph_reference_png(face.hb, glyph);
    unsigned size = 0;
    const char* data = hb_blob_get_data(blob, &size);
    std::optional<Pixels> pixels = decodePng(std::string_view(data, size));
    // data points into the blob, so it is released only after decoding.
    hb_blob_destroy(blob);
    if (!pixels) return nullptr;
    auto image = std::make_shared<Image>();
    image->face = &face;
    image->glyph = glyph;
    image->width = pixels->width;
    image->height = pixels->height;
    image->rgb = deflate(pixels->rgb);
    if (!pixels->alpha.empty()) image->alpha = deflate(pixels->alpha);
    return image;
}

} // namespace

std::shared_ptr<const Image> glyphImage(const text::FaceInfo& face, std::uint32_t glyph) {
    // Least recently used last; a file of every emoji there is stays within the budget.
    static std::mutex mutex;
    static std::list<std::pair<Key, std::shared_ptr<const Image>>> order;
    static std::map<Key, decltype(order)::iterator> index;
    static std::size_t bytes = 0;
    constexpr std::size_t budget = 4 << 20;
    const Key key{&face, glyph};
    {
        std::lock_guard lock(mutex);
        if (auto it = index.find(key); it != index.end()) {
            // splice keeps the iterators in index valid.
            order.splice(order.begin(), order, it->second);
            return it->second->second;
        }
    }
    std::shared_ptr<const Image> image = make(face, glyph);
    std::lock_guard lock(mutex);
    // Decoding ran without the lock; if another thread was faster, its image is the one kept.
    if (index.count(key)) return index[key]->second;
    order.emplace_front(key, image);
    index[key] = order.begin();
    // A null result is kept too, at 64 bytes, so a failed glyph is not decoded again.
    bytes += image ? image->rgb.size() + image->alpha.size() + 64 : 64;
    // The newest entry stays even when it alone exceeds the budget.
    while (bytes > budget && order.size() > 1) {
        const auto& last = order.back();
        bytes -= last.second ? last.second->rgb.size() + last.second->alpha.size() + 64 : 64;
        index.erase(last.first);
        order.pop_back();
    }
    return image;
}

} // namespace pdf
