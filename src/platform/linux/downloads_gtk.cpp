#include "platform/linux/downloads_gtk.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "common/download_name.h"
#include "platform/files.h"
#include "platform/linux/notice_gtk.h"

namespace velmora::platform {
namespace fs = std::filesystem;

namespace {

// What one download has been given, kept on the WebKitDownload.
struct Saved {
    std::string name;         // the file name chosen ("report (1).csv")
    fs::path file;            // empty until a file is reserved
    std::string failure;      // why it could not even start, if so
    bool failed = false;
};

Saved* saved_of(WebKitDownload* download) {
    return static_cast<Saved*>(g_object_get_data(G_OBJECT(download), "vl-saved"));
}

fs::path downloads_folder() {
    const char* xdg = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
    return (xdg && *xdg) ? fs::path(xdg) : fs::path(g_get_home_dir());
}

void tell(WebKitDownload* download, const std::string& text) {
    WebKitWebView* view = webkit_download_get_web_view(download);
    if (!view) return;
    if (auto* notice = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(view), "vl-notice")))
        notice_show(notice, text);
}

// Creates the first free numbered variant of `name` in `folder`
// exclusively, so that neither an existing file nor a download running at
// the same time is overwritten. The engine then writes into that file.
Result<fs::path> reserve_file(const fs::path& folder, const std::string& name, std::string& chosen) {
    if (auto made = create_folders(folder); !made) return made.error();
    for (unsigned n = 0; n < 10000; ++n) {
        chosen = numbered_download_name(name, n);
        fs::path candidate = folder / chosen;
        int fd = open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0) {
            close(fd);
            return candidate;
        }
        if (errno != EEXIST) return fail(system_error_text(errno));
    }
    return fail(system_error_text(EEXIST));
}

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer) {
    Saved* saved = saved_of(download);
    const fs::path folder = downloads_folder();
    auto file = reserve_file(folder, safe_download_name(suggested ? suggested : ""), saved->name);
    if (!file) {
        saved->failure = "Could not save " + saved->name + " in " + folder.string() + ": " + file.message();
        webkit_download_cancel(download);
        return TRUE;
    }
    saved->file = *file;
    gchar* uri = g_filename_to_uri(file->c_str(), nullptr, nullptr);
    // The file is the empty one just reserved for this download.
    webkit_download_set_allow_overwrite(download, TRUE);
    webkit_download_set_destination(download, uri);
    g_free(uri);
    return TRUE;
}

void on_failed(WebKitDownload* download, GError* error, gpointer) {
    Saved* saved = saved_of(download);
    saved->failed = true;
    // What was written so far is of no use and would look like a download.
    if (!saved->file.empty()) {
        std::error_code ignored;
        fs::remove(saved->file, ignored);
    }
    if (!saved->failure.empty()) {
        tell(download, saved->failure);
        return;
    }
    if (g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER)) return;
    const std::string what = saved->name.empty() ? std::string("a file") : saved->name;
    tell(download, "Could not download " + what + ": " + (error ? error->message : "unknown error"));
}

void on_finished(WebKitDownload* download, gpointer) {
    Saved* saved = saved_of(download);
    if (saved->failed) return;
    tell(download, saved->name + " saved in " + saved->file.parent_path().string());
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
    g_object_set_data_full(G_OBJECT(download), "vl-saved", new Saved, [](gpointer p) { delete static_cast<Saved*>(p); });
    g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), nullptr);
    g_signal_connect(download, "failed", G_CALLBACK(on_failed), nullptr);
    g_signal_connect(download, "finished", G_CALLBACK(on_finished), nullptr);
}

}  // namespace

void handle_downloads(WebKitWebContext* context) {
    g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), nullptr);
}

}  // namespace velmora::platform
