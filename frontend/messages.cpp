/*
 * Looks up messages in a gettext catalog and fills in their arguments; until the catalog is
 * opened, texts stay as given and the mark is a point.
 */
#include "messages.hpp"

#include <clocale>
#include <filesystem>
#include <libintl.h>

namespace esao3 {
namespace {

constexpr char Domain[] = "esao3";
bool catalog_open = false;

}  // namespace

void OpenMessageCatalog() {
    std::setlocale(LC_MESSAGES, "");
    std::error_code error;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    // Run from /usr/bin, this gives /usr/share/locale.
    if (!error) bindtextdomain(Domain, (program.parent_path().parent_path() / "share/locale").c_str());
    catalog_open = true;
}

std::string Translated(const char* text, const std::vector<std::string>& arguments) {
    const std::string form = catalog_open ? dgettext(Domain, text) : text;
    std::string result;
    std::size_t next = 0;
    for (std::size_t at = 0; at < form.size(); ++at) {
        // Inserted arguments are not scanned again, and a %s beyond the last argument stays as
        // written.
        if (form.compare(at, 2, "%s") == 0 && next < arguments.size()) {
            result += arguments[next++];
            ++at;
        } else {
            result += form[at];
        }
    }
    return result;
}

char MessageDecimalMark() {
    static constexpr char key[] = "decimal mark\004.";
    if (!catalog_open) return '.';
    const char* mark = dgettext(Domain, key);
    // dgettext returns the very pointer it was given when it finds no translation, so comparing
    // addresses suffices.
    return mark == key || mark[0] == '\0' ? '.' : mark[0];
}

}  // namespace esao3
