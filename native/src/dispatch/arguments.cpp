/*
 * Builds the invalid-args error text and finds one named member of a parsed JSON object. The
 * lookup fails with that text when the root node is not an object or the key is absent.
 */
#include "dispatch/arguments.hpp"

namespace tavrin {

std::string invalid_args(std::string_view command, std::string_view key, std::string_view reason) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
         "`: " + std::string(reason);
}

Result<std::uint32_t> find_argument(const json::Document& doc, std::uint32_t root,
                                    std::string_view command, std::string_view key) {
  const json::Node& object = doc.nodes[root];
  if (object.kind != json::Kind::Object)
    return fail(invalid_args(command, key,
                             "invalid type: " + json::describe(object) + ", expected a map"));
  std::uint32_t child = root + 1;
  for (std::uint32_t m = 0; m < object.count; ++m) {
    // A key node's `next` is its value and the value's `next` is the following key, so nested
    // values are skipped in one hop; with duplicate keys the first one wins.
    const std::uint32_t value = doc.nodes[child].next;
    if (doc.nodes[child].text == key) return value;
    child = doc.nodes[value].next;
  }
  return fail(invalid_args(command, key,
                           "command " + std::string(command) + " missing required key " + std::string(key)));
}

}  // namespace tavrin
