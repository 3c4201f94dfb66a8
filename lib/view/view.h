// CliView, the one output object every command prints through. Its
// operations live in families, each in a header of its own, so that a
// controller includes only the family it prints with; CliView gathers them
// under the one name for the shared instance and the tests. It keeps no
// per-instance state, so a caller may reach an operation through the shared
// instance, CliView or its family alike.
#pragma once

#include <optional>
#include <utility>
#include <vector>

#include "lib/view/core_view.h"
#include "lib/view/health_view.h"
#include "lib/view/info_view.h"
#include "lib/view/log_analyzer_view.h"
#include "lib/view/manage_view.h"
#include "lib/view/show_view.h"
#include "lib/view/summary_view.h"

namespace zv {

class CliView : public CoreView,
                public InfoView,
                public SummaryView,
                public ShowView,
                public ManageView,
                public LogAnalyzerView,
                public HealthView {
public:
    // Installs print_result as the framework's result printer (help texts
    // then page like any other result); the destructor puts the plain one back.
    CliView();
    ~CliView();
    CliView(const CliView&) = delete;
    CliView& operator=(const CliView&) = delete;
};

// A reader that hands pushed-back items out again before the next new one.
template <class T>
class Peekable {
public:
    explicit Peekable(std::vector<T> items) : items_(std::move(items)) {}
    std::optional<T> next() {
        if (!pushed_.empty()) {
            T v = std::move(pushed_.back());
            pushed_.pop_back();
            return v;
        }
        if (pos_ < items_.size()) return items_[pos_++];
        return std::nullopt;
    }
    void push_back(T v) { pushed_.push_back(std::move(v)); }

private:
    std::vector<T> items_;
    size_t pos_ = 0;
    std::vector<T> pushed_;
};

}  // namespace zv
