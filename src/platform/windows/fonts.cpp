#include <windows.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/platform.hpp"
#include "platform/windows/win_text.hpp"

namespace qor::platform {
namespace {

// Families tried before giving up: one that will not read is rare.
constexpr std::size_t kMaxFamiliesTried = 8;

BYTE charset_of(FontScript script) {
    switch (script) {
    case FontScript::SimplifiedChinese: return GB2312_CHARSET;
    case FontScript::Japanese: return SHIFTJIS_CHARSET;
    case FontScript::Korean: return HANGUL_CHARSET;
    case FontScript::Latin: break;
    }
    return ANSI_CHARSET;
}

// A table tag as GetFontData takes it: the four letters in file order.
constexpr DWORD table_tag(const char (&tag)[5]) {
    return DWORD{static_cast<BYTE>(tag[0])} | DWORD{static_cast<BYTE>(tag[1])} << 8 |
           DWORD{static_cast<BYTE>(tag[2])} << 16 | DWORD{static_cast<BYTE>(tag[3])} << 24;
}

bool same_name(std::wstring_view a, std::wstring_view b) {
    return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE) ==
           CSTR_EQUAL;
}

int CALLBACK collect_family(const LOGFONTW* font, const TEXTMETRICW*, DWORD type, LPARAM out) {
    auto& families = *reinterpret_cast<std::vector<std::wstring>*>(out);
    const std::wstring name = font->lfFaceName;
    // Bitmap fonts have no outlines to read; "@" names are the same fonts
    // turned for vertical writing.
    if ((type & RASTER_FONTTYPE) != 0 || name.empty() || name.front() == L'@') return 1;
    if (std::find(families.begin(), families.end(), name) == families.end()) families.push_back(name);
    return 1;
}

std::optional<std::vector<std::uint8_t>> font_data(HDC dc, DWORD table, std::uint64_t max_bytes,
                                                   DWORD limit = GDI_ERROR) {
    const DWORD size = GetFontData(dc, table, 0, nullptr, 0);
    if (size == GDI_ERROR || size == 0 || size > max_bytes) return std::nullopt;
    std::vector<std::uint8_t> bytes(std::min(size, limit));
    if (GetFontData(dc, table, 0, bytes.data(), static_cast<DWORD>(bytes.size())) != bytes.size()) return std::nullopt;
    return bytes;
}

// Collections read before, known by their opening bytes (the face list and
// table directories, which carry a checksum of every table) and their size:
// the scripts a CJK collection serves share one copy of its tens of megabytes.
struct KnownCollection {
    std::vector<std::uint8_t> opening;
    std::weak_ptr<const std::vector<std::uint8_t>> bytes;
};
constexpr DWORD kOpeningBytes = 4096;
std::mutex g_known_mutex;
std::vector<KnownCollection> g_known;

std::shared_ptr<const std::vector<std::uint8_t>> read_collection(HDC dc, DWORD table, std::uint64_t max_bytes) {
    const auto opening = font_data(dc, table, max_bytes, kOpeningBytes);
    if (!opening) return nullptr;
    const DWORD size = GetFontData(dc, table, 0, nullptr, 0);
    std::lock_guard lock(g_known_mutex);
    for (const auto& known : g_known) {
        auto bytes = known.bytes.lock();
        if (bytes && bytes->size() == size && known.opening == *opening) return bytes;
    }
    auto whole = font_data(dc, table, max_bytes);
    if (!whole) return nullptr;
    auto bytes = std::make_shared<const std::vector<std::uint8_t>>(std::move(*whole));
    g_known.push_back({*opening, bytes});
    return bytes;
}

std::optional<SystemFont> read_family(HDC dc, const std::wstring& family, BYTE charset, std::uint64_t max_bytes) {
    LOGFONTW wanted{};
    wanted.lfHeight = -16;
    wanted.lfCharSet = charset;
    wanted.lfOutPrecision = OUT_OUTLINE_PRECIS;
    family.copy(wanted.lfFaceName, LF_FACESIZE - 1);
    HFONT font = CreateFontIndirectW(&wanted);
    if (!font) return std::nullopt;
    HGDIOBJ previous = SelectObject(dc, font);
    std::optional<SystemFont> out;
    wchar_t chosen[LF_FACESIZE] = {};
    // GDI quietly hands over another family when it cannot give the one named.
    if (GetTextFaceW(dc, LF_FACESIZE, chosen) > 0 && same_name(chosen, family)) {
        // A face of a collection reads as the whole collection ('ttcf'); its
        // own name table tells which face it is.
        if (auto collection = read_collection(dc, table_tag("ttcf"), max_bytes)) {
            const auto names = font_data(dc, table_tag("name"), max_bytes);
            const int face = names ? collection_face_with_table(*collection, "name", *names).value_or(0) : 0;
            out = SystemFont{narrow(family), std::move(collection), face};
        } else if (auto single = font_data(dc, 0, max_bytes)) {
            out = SystemFont{narrow(family), std::make_shared<const std::vector<std::uint8_t>>(std::move(*single)), 0};
        }
    }
    SelectObject(dc, previous);
    DeleteObject(font);
    return out;
}

}  // namespace

std::optional<SystemFont> system_font(FontScript script, std::span<const std::string_view> preferred,
                                      std::uint64_t max_bytes) {
    HDC dc = CreateCompatibleDC(nullptr);
    if (!dc) return std::nullopt;
    LOGFONTW query{};
    query.lfCharSet = charset_of(script);
    std::vector<std::wstring> families;
    EnumFontFamiliesExW(dc, &query, collect_family, reinterpret_cast<LPARAM>(&families), 0);

    std::vector<std::wstring> order;
    for (std::string_view name : preferred) {
        const std::wstring wide = widen(name);
        const auto it =
            std::find_if(families.begin(), families.end(), [&](const std::wstring& f) { return same_name(f, wide); });
        if (it != families.end() && std::find(order.begin(), order.end(), *it) == order.end()) order.push_back(*it);
    }
    for (const auto& f : families) {
        if (std::find(order.begin(), order.end(), f) == order.end()) order.push_back(f);
    }
    std::optional<SystemFont> found;
    for (std::size_t i = 0; i < order.size() && i < kMaxFamiliesTried && !found; ++i) {
        found = read_family(dc, order[i], query.lfCharSet, max_bytes);
    }
    DeleteDC(dc);
    return found;
}

}  // namespace qor::platform
