#include "resources/server.hpp"

#include "base/text.hpp"
#include "resources/container.hpp"

namespace tavrin {

Result<std::string> fetch_encrypted_resource(HttpClient& client, const Settings& settings,
                                             const EncryptedResource& resource) {
  auto response = client.get(settings.origin() + std::string(resource.path), resource.max_body);
  using Stage = StreamOutcome::Stage;
  if (response.outcome.stage == Stage::NoHead)
    return fail(std::string(resource.send_text) + response.outcome.error);
  if (!is_success(response.head.status))
    return fail(std::string(resource.status_text) + status_text(response.head.status));
  if (response.outcome.stage != Stage::Done)
    return fail(std::string(resource.body_text) + response.outcome.error);
  return decrypt_resource_in_place(std::move(response.body), settings.key);
}

Result<std::string> fetch_version(HttpClient& client, const Settings& settings) {
  auto plain = fetch_encrypted_resource(client, settings, kVersionResource);
  if (!plain) return fail(plain.error());
  auto file = records::read_resource<VersionFile>(*plain);
  if (!file) return fail(std::string(kVersionResource.parse_text) + file.error());
  return std::string(trim_unicode(file->version));
}

Result<CompactManifest> fetch_compact_manifest(HttpClient& client, const Settings& settings) {
  auto plain = fetch_encrypted_resource(client, settings, kManifestResource);
  if (!plain) return fail(plain.error());
  auto manifest = read_compact_manifest(*plain);
  if (!manifest) return fail(std::string(kManifestResource.parse_text) + manifest.error());
  return manifest;  // the plain text goes before the checks start
}

Result<std::vector<Article>> fetch_articles(const Settings& settings, const Env& env) {
  auto client = HttpClient::create(settings, env, env.limits.articles);
  if (!client) return fail(client.error());
  auto response = client->get(settings.origin() + std::string(kArticlesPath), kSmallBodyLimit);
  if (response.outcome.stage != StreamOutcome::Stage::Done || !is_success(response.head.status))
    return std::vector<Article>{};
  auto file = records::read_resource<ArticlesFile>(response.body);
  if (!file) return std::vector<Article>{};
  return std::move(file->articles);
}

}  // namespace tavrin
