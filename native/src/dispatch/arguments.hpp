// A call's arguments, parsed once by whoever received the call (the window's bridge, the headless
// driver), and the decoding of one named argument into its record with the exact texts the page
// sees ("invalid args `args` for command `download_updates`: …"). Used by the dispatcher and the
// command runners; pure, any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "records/json.hpp"
#include "records/records.hpp"

namespace tavrin {

struct Arguments {
  std::string command;  // the command they were sent to, for error texts
  json::Document doc;
  std::uint32_t root = 0;  // the argument object's node in `doc`
};

std::string invalid_args(std::string_view command, std::string_view key, std::string_view reason);

// The node of `key` in the argument object, or the invalid-args error.
Result<std::uint32_t> find_argument(const json::Document& doc, std::uint32_t root,
                                    std::string_view command, std::string_view key);

// The record of type A under `key`, or the invalid-args error.
template <class A>
Result<A> decode(const Arguments& args, std::string_view key) {
  auto at = find_argument(args.doc, args.root, args.command, key);
  if (!at) return fail(at.error());
  auto value = records::read_value<A>(args.doc, *at);
  if (!value) return fail(invalid_args(args.command, key, value.error()));
  return value;
}

}  // namespace tavrin
