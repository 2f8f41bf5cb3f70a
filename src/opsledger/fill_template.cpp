/*
 * Expands a printf-like template with a list of typed LogArg values. %s and %r show any kind of
 * value, %d and %i need a number, %f and %.Nf need a number shown with fixed decimal places, and
 * %% gives a percent sign. Arguments are consumed left to right. Every mismatch (too few or too
 * many arguments, a wrong kind, an unknown or malformed placeholder) throws std::runtime_error
 * through mismatch.
 */
#include "opsledger/opsledger.hpp"

#include "common/json_text.hpp"
#include "common/text_forms.hpp"

#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace sagrin::opsledger {

namespace {

[[noreturn]] void mismatch(const std::string& what) { throw std::runtime_error(what); }

// The names follow the variant's alternative index, and any index past 4 is reported as mapping.
const char* kind_name(const LogArg& arg) {
    switch (arg.value.index()) {
        case 0: return "None";
        case 1: return "text";
        case 2: return "integer";
        case 3: return "decimal";
        case 4: return "list";
        default: return "mapping";
    }
}

// A decimal as the text form shows it (2.0, 1e-05), with the lower-case words nan and inf.
std::string decimal_text(double value) {
    // Non-finite values are handled here because JSON has no number form for them.
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    return to_json_text(json(value));
}

// %s shows text bare and %r shows it through quoted_form; every other kind of value looks the same
// under both.
std::string text_of(const LogArg& arg, bool quoted) {
    struct Visitor {
        bool quoted;
        std::string operator()(std::nullptr_t) const { return "None"; }
        std::string operator()(const std::string& text) const { return quoted ? quoted_form(text) : text; }
        std::string operator()(long long number) const { return std::to_string(number); }
        std::string operator()(double number) const { return decimal_text(number); }
        std::string operator()(const std::vector<std::string>& list) const { return list_form(list); }
        std::string operator()(const LogArg::Mapping& mapping) const { return mapping_form(mapping); }
    };
    return std::visit(Visitor{quoted}, arg.value);
}

// A decimal is cut toward zero, so 2.9 gives 2 and -2.9 gives -2. A non-finite decimal, or a value
// that is not a number, throws.
std::string integer_text(const LogArg& arg) {
    if (const long long* number = std::get_if<long long>(&arg.value)) return std::to_string(*number);
    if (const double* number = std::get_if<double>(&arg.value)) {
        if (!std::isfinite(*number)) mismatch("%d cannot show " + decimal_text(*number) + " as a whole number");
        const double whole = std::trunc(*number);
        // std::trunc(-0.4) is -0.0, which %.0f would print as "-0", so a zero result is returned
        // directly as "0".
        if (whole == 0) return "0";
        // The largest double printed with %.0f has 309 digits, which fits in 400 bytes along with
        // its sign.
        char buffer[400];
        std::snprintf(buffer, sizeof buffer, "%.0f", whole);
        return buffer;
    }
    mismatch(std::string("%d needs a number, not ") + kind_name(arg));
}

// An integer is widened to double, so integers beyond 2^53 may lose precision.
std::string fixed_text(const LogArg& arg, int places) {
    double number = 0;
    if (const long long* integer = std::get_if<long long>(&arg.value)) number = static_cast<double>(*integer);
    else if (const double* decimal = std::get_if<double>(&arg.value)) number = *decimal;
    else mismatch(std::string("%f needs a number, not ") + kind_name(arg));
    // printf may print a NaN with a minus sign, so "nan" is returned directly to keep one form.
    if (std::isnan(number)) return "nan";
    char buffer[400];
    std::snprintf(buffer, sizeof buffer, "%.*f", places, number);
    return buffer;
}

}  // namespace

std::string fill_template(std::string_view tmpl, const std::vector<LogArg>& args) {
    // With no arguments the template is not parsed at all: "100%" comes back unchanged and nothing
    // throws.
    if (args.empty()) return std::string(tmpl);
    std::string out;
    std::size_t next = 0;
    auto take = [&]() -> const LogArg& {
        if (next >= args.size()) mismatch("not enough arguments for the template");
        return args[next++];
    };
    for (std::size_t i = 0; i < tmpl.size(); ++i) {
        if (tmpl[i] != '%') {
            out += tmpl[i];
            continue;
        }
        // start marks the % sign so that error messages can quote the whole placeholder.
        const std::size_t start = i++;
        if (i >= tmpl.size()) mismatch("the template ends in a lone %");
        int places = 6;
        // At most two precision digits are read, and the character after them must be 'f'. "%.f"
        // gives zero places, while "%.123f" stops at '3' and "%.2d" stops at 'd', so both throw.
        if (tmpl[i] == '.') {
            places = 0;
            std::size_t digits = 0;
            while (++i < tmpl.size() && tmpl[i] >= '0' && tmpl[i] <= '9' && digits < 2) {
                places = places * 10 + (tmpl[i] - '0');
                ++digits;
            }
            if (i >= tmpl.size() || tmpl[i] != 'f')
                mismatch("unsupported placeholder " + quoted_form(tmpl.substr(start, i + 1 - start)));
        }
        switch (tmpl[i]) {
            case '%': out += '%'; break;
            case 's': out += text_of(take(), false); break;
            case 'r': out += text_of(take(), true); break;
            case 'd':
            case 'i': out += integer_text(take()); break;
            case 'f': out += fixed_text(take(), places); break;
            default: mismatch("unsupported placeholder " + quoted_form(tmpl.substr(start, i + 1 - start)));
        }
    }
    // Surplus arguments are detected only after the whole template has been read.
    if (next < args.size()) mismatch("more arguments than placeholders in the template");
    return out;
}

}  // namespace sagrin::opsledger
