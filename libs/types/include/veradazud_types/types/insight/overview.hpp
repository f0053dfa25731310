/*
 * Assembles the owner's summary from small point types, one per chart or list, under
 * AnalyticsOverview. Most of these types describe themselves with record_name and fields(), but
 * OverviewInsight and OverviewSuggestion each wrap a std::variant and have no fields(). For those
 * two, vz_json_encode hands over to detail::encode_kind_tagged, which visits the held alternative
 * and writes its name ahead of its fields. The record_name of an alternative is thus part of the
 * output. The daily points and the forecast come from the shared overview_points.hpp.
 */
#pragma once
// The owner's one-screen summary of a period: money in and out, occupancy,
// the trend against the period before, how revenue spreads over days, months,
// weekdays and hours, the top lists, the seven-day forecast and the short
// observations and advice drawn from them. Written only.
//
// An observation or an advice is written as one object whose first key
// "kind" names it, followed by its own fields. This header pulls in the JSON
// codec for that form: include it from .cpp files only.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "veradazud_types/json_codec.hpp"
#include "veradazud_types/record.hpp"
#include "veradazud_types/types/insight/overview_points.hpp"

namespace veradazud_types::types::insight {

struct OverviewMonthlyPoint {
  // In this form, with a four-digit year and two-digit month, text order is also time order:
  // "2023-12" sorts before "2024-01".
  std::string month;  // "YYYY-MM"
  std::int64_t revenue_minor = 0;
  // The name says sessions but the number counts ledger rows, so it should not be compared with a
  // real session count.
  std::uint32_t sessions = 0;  // ledger rows counted in the month
  bool operator==(OverviewMonthlyPoint const&) const = default;
  friend constexpr std::string_view record_name(OverviewMonthlyPoint const*) { return "OverviewMonthlyPoint"; }
  friend constexpr auto fields(OverviewMonthlyPoint const*) {
    using namespace veradazud_types::record;
    using R = OverviewMonthlyPoint;
    return field_list(field("month", &R::month), field("revenue_minor", &R::revenue_minor),
                      field("sessions", &R::sessions));
  }
};

struct OverviewWeekdayPoint {
  std::uint8_t weekday = 0;  // 0 = Monday
  // Average and median are both kept because they part when one day stands out: for 100, 100 and
  // 400 the average is 200 and the median 100. As integers, they hold whole minor units only.
  std::int64_t avg_minor = 0;
  std::int64_t median_minor = 0;
  std::int64_t total_minor = 0;
  bool operator==(OverviewWeekdayPoint const&) const = default;
  friend constexpr std::string_view record_name(OverviewWeekdayPoint const*) { return "OverviewWeekdayPoint"; }
  friend constexpr auto fields(OverviewWeekdayPoint const*) {
    using namespace veradazud_types::record;
    using R = OverviewWeekdayPoint;
    return field_list(field("weekday", &R::weekday), field("avg_minor", &R::avg_minor),
                      field("median_minor", &R::median_minor), field("total_minor", &R::total_minor));
  }
};

struct OverviewHourPoint {
  // Each point names its hour, so a reader need not rely on its place in the vector or on 24
  // points being present.
  std::uint8_t hour = 0;  // local time
  std::int64_t revenue_minor = 0;
  bool operator==(OverviewHourPoint const&) const = default;
  friend constexpr std::string_view record_name(OverviewHourPoint const*) { return "OverviewHourPoint"; }
  friend constexpr auto fields(OverviewHourPoint const*) {
    using namespace veradazud_types::record;
    using R = OverviewHourPoint;
    return field_list(field("hour", &R::hour), field("revenue_minor", &R::revenue_minor));
  }
};

struct OverviewCategoryPoint {
  std::string label;  // the ledger's transaction type
  std::int64_t revenue_minor = 0;
  // Kept as a double, so that a share can have decimals. It is not derived from revenue_minor
  // here, and has to be set along with it.
  double pct = 0.0;
  bool operator==(OverviewCategoryPoint const&) const = default;
  friend constexpr std::string_view record_name(OverviewCategoryPoint const*) { return "OverviewCategoryPoint"; }
  friend constexpr auto fields(OverviewCategoryPoint const*) {
    using namespace veradazud_types::record;
    using R = OverviewCategoryPoint;
    return field_list(field("label", &R::label), field("revenue_minor", &R::revenue_minor), field("pct", &R::pct));
  }
};

struct OverviewTopCustomer {
  // The row carries no id, so two customers with the same name cannot be told apart from this
  // entry.
  std::string name;
  std::int64_t total_spent_minor = 0;
  std::uint32_t visits = 0;
  bool operator==(OverviewTopCustomer const&) const = default;
  friend constexpr std::string_view record_name(OverviewTopCustomer const*) { return "OverviewTopCustomer"; }
  friend constexpr auto fields(OverviewTopCustomer const*) {
    using namespace veradazud_types::record;
    using R = OverviewTopCustomer;
    return field_list(field("name", &R::name), field("total_spent_minor", &R::total_spent_minor),
                      field("visits", &R::visits));
  }
};

struct OverviewTopStation {
  std::string name;
  std::int64_t revenue_minor = 0;
  std::uint32_t sessions = 0;
  bool operator==(OverviewTopStation const&) const = default;
  friend constexpr std::string_view record_name(OverviewTopStation const*) { return "OverviewTopStation"; }
  friend constexpr auto fields(OverviewTopStation const*) {
    using namespace veradazud_types::record;
    using R = OverviewTopStation;
    return field_list(field("name", &R::name), field("revenue_minor", &R::revenue_minor),
                      field("sessions", &R::sessions));
  }
};

struct OverviewTopGame {
  std::string name;
  // Play time in seconds, not money like the other top lists: 5400 is an hour and a half.
  std::int64_t play_seconds = 0;
  bool operator==(OverviewTopGame const&) const = default;
  friend constexpr std::string_view record_name(OverviewTopGame const*) { return "OverviewTopGame"; }
  friend constexpr auto fields(OverviewTopGame const*) {
    using namespace veradazud_types::record;
    using R = OverviewTopGame;
    return field_list(field("name", &R::name), field("play_seconds", &R::play_seconds));
  }
};

// One slice of expense_breakdown, shaped like a category point but keyed by vendor.
struct OverviewExpenseBreakpoint {
  std::string category;  // the expense's vendor, or "Unknown"
  std::int64_t amount_minor = 0;
  double pct = 0.0;
  bool operator==(OverviewExpenseBreakpoint const&) const = default;
  friend constexpr std::string_view record_name(OverviewExpenseBreakpoint const*) {
    return "OverviewExpenseBreakpoint";
  }
  friend constexpr auto fields(OverviewExpenseBreakpoint const*) {
    using namespace veradazud_types::record;
    using R = OverviewExpenseBreakpoint;
    return field_list(field("category", &R::category), field("amount_minor", &R::amount_minor),
                      field("pct", &R::pct));
  }
};

// One observation of the overview.
struct OverviewInsight {
  // First in the variant, so a default-made OverviewInsight holds a RevenueTrend of 0.0 and not an
  // empty state. Code that builds an insight must assign the alternative it means.
  struct RevenueTrend {
    double value = 0.0;  // percent
    bool operator==(RevenueTrend const&) const = default;
    friend constexpr std::string_view record_name(RevenueTrend const*) { return "RevenueTrend"; }
    friend constexpr auto fields(RevenueTrend const*) {
      return veradazud_types::record::field_list(veradazud_types::record::field("value", &RevenueTrend::value));
    }
  };
  struct BestDay {
    // Ready-made text for display; no date form is fixed here, so it should not be parsed back.
    std::string date_label;
    std::int64_t amount_minor = 0;
    bool operator==(BestDay const&) const = default;
    friend constexpr std::string_view record_name(BestDay const*) { return "BestDay"; }
    friend constexpr auto fields(BestDay const*) {
      using namespace veradazud_types::record;
      return field_list(field("date_label", &BestDay::date_label), field("amount_minor", &BestDay::amount_minor));
    }
  };
  struct WeakestWeekday {
    std::uint8_t weekday = 0;
    bool operator==(WeakestWeekday const&) const = default;
    friend constexpr std::string_view record_name(WeakestWeekday const*) { return "WeakestWeekday"; }
    friend constexpr auto fields(WeakestWeekday const*) {
      return veradazud_types::record::field_list(veradazud_types::record::field("weekday", &WeakestWeekday::weekday));
    }
  };
  // Both ends are kept as separate hours, and nothing demands that from_hour is the smaller one.
  struct PeakHours {
    std::uint8_t from_hour = 0;
    std::uint8_t to_hour = 0;
    bool operator==(PeakHours const&) const = default;
    friend constexpr std::string_view record_name(PeakHours const*) { return "PeakHours"; }
    friend constexpr auto fields(PeakHours const*) {
      using namespace veradazud_types::record;
      return field_list(field("from_hour", &PeakHours::from_hour), field("to_hour", &PeakHours::to_hour));
    }
  };
  struct ProfitMargin {
    double pct = 0.0;
    bool operator==(ProfitMargin const&) const = default;
    friend constexpr std::string_view record_name(ProfitMargin const*) { return "ProfitMargin"; }
    friend constexpr auto fields(ProfitMargin const*) {
      return veradazud_types::record::field_list(veradazud_types::record::field("pct", &ProfitMargin::pct));
    }
  };
  using Variant = std::variant<RevenueTrend, BestDay, WeakestWeekday, PeakHours, ProfitMargin>;
  // Holds exactly one alternative in normal use. Adding one to the list means giving it its own
  // record_name and fields(), since the encoder asks for the name and writes the fields through
  // the codec.
  Variant value;
  // Two insights are equal only if they hold the same alternative with equal contents.
  bool operator==(OverviewInsight const&) const = default;
};
// Names the wrapper, not the observation inside it; the "kind" written to JSON comes from the
// alternative's own record_name.
constexpr std::string_view record_name(OverviewInsight const*) { return "OverviewInsight"; }

// One advice of the overview.
struct OverviewSuggestion {
  // First in its variant, so this is what a default-made OverviewSuggestion holds, with all
  // numbers at zero.
  struct IdleSlotPromo {
    std::uint8_t weekday = 0;
    std::uint8_t from_hour = 0;
    std::uint8_t to_hour = 0;
    // Concerns the slot named by the three fields above, whereas the occupancy_pct of
    // AnalyticsOverview belongs to the whole summary.
    double occupancy_pct = 0.0;
    bool operator==(IdleSlotPromo const&) const = default;
    friend constexpr std::string_view record_name(IdleSlotPromo const*) { return "IdleSlotPromo"; }
    friend constexpr auto fields(IdleSlotPromo const*) {
      using namespace veradazud_types::record;
      using R = IdleSlotPromo;
      return field_list(field("weekday", &R::weekday), field("from_hour", &R::from_hour),
                        field("to_hour", &R::to_hour), field("occupancy_pct", &R::occupancy_pct));
    }
  };
  struct UpsellCategory {
    std::string category;
    bool operator==(UpsellCategory const&) const = default;
    friend constexpr std::string_view record_name(UpsellCategory const*) { return "UpsellCategory"; }
    friend constexpr auto fields(UpsellCategory const*) {
      return veradazud_types::record::field_list(
          veradazud_types::record::field("category", &UpsellCategory::category));
    }
  };
  // The field is called category as in UpsellCategory, but the kind tells the two apart for a
  // reader of the JSON.
  struct CutExpense {
    std::string category;
    double growth_pct = 0.0;
    bool operator==(CutExpense const&) const = default;
    friend constexpr std::string_view record_name(CutExpense const*) { return "CutExpense"; }
    friend constexpr auto fields(CutExpense const*) {
      using namespace veradazud_types::record;
      return field_list(field("category", &CutExpense::category), field("growth_pct", &CutExpense::growth_pct));
    }
  };
  using Variant = std::variant<IdleSlotPromo, UpsellCategory, CutExpense>;
  // The same pattern as in OverviewInsight, and the member must keep the name value, because the
  // shared encoder reads v.value.
  Variant value;
  bool operator==(OverviewSuggestion const&) const = default;
};
constexpr std::string_view record_name(OverviewSuggestion const*) { return "OverviewSuggestion"; }

namespace detail {
// {"kind": variant name, then the variant's own fields in their order}.
template <class J, class V>
void encode_kind_tagged(J& out, V const& v) {
  // The generic lambda is compiled once for each alternative, so one that lacks a record_name
  // fails to compile instead of failing at run time. PeakHours with 18 and 22 gives {"kind":
  // "PeakHours", "from_hour": 18, "to_hour": 22}.
  std::visit(
      [&](auto const& alt) {
        using A = std::remove_cvref_t<decltype(alt)>;
        // The fields are encoded into a value of their own first, so the tag cannot be lost to
        // whatever encode does with its target.
        J inner;
        veradazud_types::json_codec::encode(inner, alt);
        // Starts from a fresh object, dropping anything out held before, and puts in the tag ahead
        // of the fields. The tag stays first only if J keeps insertion order; a J that sorts its
        // keys would place it by name.
        out = J::object();
        // The null pointer merely selects the overload for this alternative and is never read.
        // Changing a name string there changes the JSON that clients receive.
        out["kind"] = std::string(record_name(static_cast<A const*>(nullptr)));
        // Moving is fine because inner is a local that is dropped right after. The copy goes by
        // key, so an alternative with a field called "kind" would overwrite the tag; none has one.
        for (auto it = inner.begin(); it != inner.end(); ++it) out[it.key()] = std::move(it.value());
      },
      v.value);
}
}  // namespace detail

// Stands in for a field list, which this type does not have. There is no decoding counterpart, so
// the form can be written but not read back here.
template <class J>
void vz_json_encode(J& out, OverviewInsight const& v) {
  detail::encode_kind_tagged(out, v);
}
// A separate overload per wrapper keeps the template from matching unrelated types; the work is
// the same for both.
template <class J>
void vz_json_encode(J& out, OverviewSuggestion const& v) {
  detail::encode_kind_tagged(out, v);
}

// The root record of the summary. It owns all its lists by value, so copying one copies every
// series with it.
struct AnalyticsOverview {
  std::int64_t net_revenue = 0;
  std::int64_t total_expenses = 0;
  // Stored beside its two inputs and not recalculated from them. With revenue 1000 and expenses
  // 1200 a filler would have to put in -200, which the signed type allows.
  std::int64_t net_profit = 0;
  // A plain double, unlike the optional percentages below, so a margin that could not be worked
  // out has no marker of its own.
  double profit_margin_pct = 0.0;
  // Unset differs from 0.0: with no sessions there is nothing to divide by, while sessions that
  // brought in no money do average zero.
  std::optional<double> avg_revenue_per_session;
  // A whole number of minor units, so a median that falls between two amounts cannot keep its
  // half.
  std::int64_t median_daily_revenue = 0;
  std::optional<double> occupancy_pct;
  std::uint32_t total_sessions = 0;
  // Unset leaves room for a period with nothing to compare against; a value of 0.0 means no
  // change.
  std::optional<double> trend_pct;
  std::vector<OverviewDailyPoint> daily_series;
  std::vector<OverviewMonthlyPoint> monthly_series;
  std::vector<OverviewWeekdayPoint> day_of_week;
  std::vector<OverviewHourPoint> hour_heatmap;
  std::vector<OverviewCategoryPoint> category_breakdown;
  std::vector<OverviewTopCustomer> top_customers;
  std::vector<OverviewTopStation> top_stations;
  std::vector<OverviewTopGame> top_games;
  std::vector<OverviewExpenseBreakpoint> expense_breakdown;
  std::vector<DailyForecast> forecast_next7;
  // Each element may hold a different alternative, so readers have to look at the kind before they
  // expect any other key.
  std::vector<OverviewInsight> insights;
  std::vector<OverviewSuggestion> suggestions;

  bool operator==(AnalyticsOverview const&) const = default;
  friend constexpr std::string_view record_name(AnalyticsOverview const*) { return "AnalyticsOverview"; }
  friend constexpr auto fields(AnalyticsOverview const*) {
    using namespace veradazud_types::record;
    using R = AnalyticsOverview;
    // Ties each key to its member in declaration order. The insights and suggestions are listed
    // like any other field, but their elements take their JSON form from the vz_json_encode
    // overloads above.
    return field_list(
        field("net_revenue", &R::net_revenue), field("total_expenses", &R::total_expenses),
        field("net_profit", &R::net_profit), field("profit_margin_pct", &R::profit_margin_pct),
        field("avg_revenue_per_session", &R::avg_revenue_per_session),
        field("median_daily_revenue", &R::median_daily_revenue), field("occupancy_pct", &R::occupancy_pct),
        field("total_sessions", &R::total_sessions), field("trend_pct", &R::trend_pct),
        field("daily_series", &R::daily_series), field("monthly_series", &R::monthly_series),
        field("day_of_week", &R::day_of_week), field("hour_heatmap", &R::hour_heatmap),
        field("category_breakdown", &R::category_breakdown), field("top_customers", &R::top_customers),
        field("top_stations", &R::top_stations), field("top_games", &R::top_games),
        field("expense_breakdown", &R::expense_breakdown), field("forecast_next7", &R::forecast_next7),
        field("insights", &R::insights), field("suggestions", &R::suggestions));
  }
};

}  // namespace veradazud_types::types::insight
