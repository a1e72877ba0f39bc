#pragma once

#include "core/AnalyticsServices.h"

namespace quillane {

// Five fixed checks over facts the diagnostics report gathers; no I/O.
class ComplianceValidationService final : public ComplianceValidating {
public:
    using ComplianceValidating::evaluate;
    ComplianceReport evaluate(const ComplianceValidationInput &input, Date now) const override;
};

} // namespace quillane
