/*
 * Serves requests for the asset scheme inside WebKit. register_asset_scheme stores the
 * AssetHandler with the web context and marks the scheme secure; each request is checked against
 * the asset origin, its path with query goes to the handler, and the returned bytes go back with
 * their content type and an optional Content-Security-Policy header, or the request fails as not
 * found.
 */
#include "asset_scheme.hpp"

#include <libsoup/soup.h>

#include <memory>
#include <string>
#include <vector>

#include "gobject_ptr.hpp"
#include "shell/constants.hpp"
#include "shell/url.hpp"

namespace shell::gtk {

using glib::GBytesPtr;
using glib::GErrorOut;
using glib::GErrorPtr;
using glib::GObjectPtr;
using glib::GUriPtr;

namespace {

using DecodedFile = std::vector<std::uint8_t>;

void free_decoded(gpointer data) {
  delete static_cast<DecodedFile*>(data);
}

void finish_with_error(WebKitURISchemeRequest* request, const char* message) {
  // Every failure, a bad host or a missing asset, reaches WebKit as G_IO_ERROR_NOT_FOUND with its
  // message.
  GErrorPtr error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, message));
  webkit_uri_scheme_request_finish_error(request, error.get());
}

void on_asset_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* handler = static_cast<AssetHandler*>(data);
  const auto url = parse_url(webkit_uri_scheme_request_get_uri(request));

  // Only kavro://localhost is the asset origin; any other host of the scheme, or the host with
  // credentials before it, serves nothing.
  const Origin origin{std::string(asset_scheme), std::string(asset_host), std::nullopt};
  if (!url || url->userinfo || url->origin() != origin)
    return finish_with_error(request, "unknown asset host");
  // The query stays attached, as in "/index.html?x=1", so the handler sees it.
  const std::string path = url->query ? url->path + "?" + *url->query : url->path;

  ServedAsset asset = (*handler)(path);
  // Empty bytes mean not found, so a zero-byte asset is refused too.
  if (asset.bytes.empty()) return finish_with_error(request, "asset not found");

  // Taken before the bytes are moved out of asset.
  const auto size = static_cast<gint64>(asset.bytes.size());
  // The stream reads the decoded file where it is, and frees it once WebKit has read it all.
  auto decoded = std::make_unique<DecodedFile>(std::move(asset.bytes));
  // data() and size() are read before release() leaves decoded empty; the local GBytesPtr drops
  // only its own reference, while the stream keeps another.
  const auto* file = decoded->data();
  const auto file_size = decoded->size();
  GBytesPtr bytes(g_bytes_new_with_free_func(file, file_size, free_decoded, decoded.release()));
  auto stream = GObjectPtr<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
  auto response = GObjectPtr<WebKitURISchemeResponse>::adopt(
      webkit_uri_scheme_response_new(stream.get(), size));
  webkit_uri_scheme_response_set_content_type(response.get(), asset.content_type.c_str());
  webkit_uri_scheme_response_set_status(response.get(), 200, nullptr);

  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", asset.content_type.c_str());
  if (asset.content_security_policy)
    soup_message_headers_append(headers, "Content-Security-Policy",
                                asset.content_security_policy->c_str());
  // The response takes the headers over.
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace

void register_asset_scheme(WebKitWebContext* context, AssetHandler handler) {
  const std::string scheme(asset_scheme);
  // WebKit holds the heap copy of the handler and deletes it through the destroy callback when it
  // is done with it.
  webkit_web_context_register_uri_scheme(
      context, scheme.c_str(), on_asset_request,
      std::make_unique<AssetHandler>(std::move(handler)).release(),
      [](gpointer data) { std::unique_ptr<AssetHandler>(static_cast<AssetHandler*>(data)); });
  // WebKit then treats pages of this scheme as a secure context, like https.
  webkit_security_manager_register_uri_scheme_as_secure(
      webkit_web_context_get_security_manager(context), scheme.c_str());
}

}  // namespace shell::gtk
