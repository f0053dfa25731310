#include "veradazud_types/json_repair.hpp"

namespace veradazud_types::json_repair {

namespace {

using Kind = json_codec::PathStep::Kind;

constexpr std::string_view MISSING_FIELD = "missing field `";

// In the default document only keys are followed: a list of the defaults is
// never indexed, so an element of a list is removed rather than replaced.
Json const* default_lookup(Json const& root, Path const& path) {
  Json const* cur = &root;
  for (auto const& step : path) {
    if (step.kind == Kind::Index || !cur->is_object()) return nullptr;
    auto const it = cur->find(step.key);
    if (it == cur->end()) return nullptr;
    cur = &*it;
  }
  return cur;
}

// The value at the first `len` steps of `path` in the document; never creates one.
Json* document_lookup(Json& root, Path const& path, std::size_t len) {
  Json* cur = &root;
  for (std::size_t i = 0; i < len; ++i) {
    auto const& step = path[i];
    if (step.kind == Kind::Key) {
      if (!cur->is_object()) return nullptr;
      auto const it = cur->find(step.key);
      if (it == cur->end()) return nullptr;
      cur = &*it;
    } else {
      if (!cur->is_array() || step.index >= cur->size()) return nullptr;
      cur = &(*cur)[step.index];
    }
  }
  return cur;
}

}  // namespace

std::string display(Path const& path) {
  std::string out;
  for (auto const& step : path) {
    if (step.kind == Kind::Key) {
      if (!out.empty()) out += '.';
      out += step.key;
    } else {
      out += '[';
      out += std::to_string(step.index);
      out += ']';
    }
  }
  return out;
}

// Records the pair (path, error); false when it was handled before. The key
// spells every step unambiguously (a key's length precedes it).
bool Repairer::first_time(Path const& path, std::string const& error) {
  std::string key;
  for (auto const& step : path) {
    if (step.kind == Kind::Key) {
      key += 'K';
      key += std::to_string(step.key.size());
      key += ':';
      key += step.key;
    } else {
      key += 'I';
      key += std::to_string(step.index);
      key += ';';
    }
  }
  key += '|';
  key += error;
  return handled_.insert(std::move(key)).second;
}

bool Repairer::missing_field_rule(std::string const& error, Path const& path) {
  std::string_view rest = std::string_view(error).substr(MISSING_FIELD.size());
  std::string const name(rest.substr(0, rest.find('`')));
  Path member = path;
  member.push_back(json_codec::PathStep::of_key(name));
  if (!first_time(member, error)) return false;
  Json const* def = default_lookup(defaults_, member);
  if (def == nullptr) return false;
  Json* obj = document_lookup(doc_, path, path.size());
  if (obj == nullptr || !obj->is_object()) return false;
  (*obj)[name] = *def;
  fields_.push_back(display(member));
  return true;
}

bool Repairer::repair(std::string const& error, Path const& path) {
  if (std::string_view(error).starts_with(MISSING_FIELD) && missing_field_rule(error, path)) return true;

  Path candidate = path;
  for (;;) {
    if (candidate.empty()) {
      fields_.emplace_back(WHOLE_DOCUMENT);
      return false;
    }
    if (first_time(candidate, error)) break;
    candidate.pop_back();
  }
  if (Json const* def = default_lookup(defaults_, candidate)) {
    if (Json* at = document_lookup(doc_, candidate, candidate.size())) *at = *def;
  } else if (Json* parent = document_lookup(doc_, candidate, candidate.size() - 1)) {
    auto const& last = candidate.back();
    if (last.kind == Kind::Index && parent->is_array() && last.index < parent->size()) {
      parent->erase(last.index);
    } else if (last.kind == Kind::Key && parent->is_object()) {
      parent->erase(last.key);
    }
  }
  fields_.push_back(display(candidate));
  return true;
}

}  // namespace veradazud_types::json_repair
