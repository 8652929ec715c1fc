#include <array>

#include "Forms.h"
#include "Localization.h"

namespace quarrow::ui {

namespace {
using Steps = std::array<std::function<void()>, static_cast<size_t>(TranslationStep::Count)>;
Steps &TranslationSteps() {
  static Steps steps;
  return steps;
}
}  // namespace

Forms &AppForms() {
  static Forms forms;
  return forms;
}

FormHooks &Hooks() {
  static FormHooks hooks;
  return hooks;
}

void RegisterTranslation(TranslationStep step, std::function<void()> translate) {
  TranslationSteps()[static_cast<size_t>(step)] = std::move(translate);
}

void AdjustCaptions() {
  // The desktop's style and font are kept: there is no font or theme to refresh.
  ApplyQtTranslations();
  for (const auto &step : TranslationSteps())
    if (step) step();
}

void ForgetForms() {
  AppForms() = Forms{};
  Hooks() = FormHooks{};
  TranslationSteps() = Steps{};
}

}  // namespace quarrow::ui
