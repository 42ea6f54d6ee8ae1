#include "server/auth.h"

namespace kolva::server {

bool Caller::seesAll() const {
    switch (kind) {
        case Kind::kOpen:
        case Kind::kApiKey:
        case Kind::kClerk:
        case Kind::kCertificate:
            return true;
        case Kind::kEmployee:
        case Kind::kLink:
            return false;
    }
    return false;
}

bool Caller::sees(std::string_view employeeCode, std::string_view loanNumber) const {
    if (seesAll()) return true;
    if (kind == Kind::kEmployee) return employeeCode == employee;
    return employeeCode == employee && loanNumber == loan;
}

bool AuthOptions::anyCredential() const {
    return !apiKeysFile.empty() || !jwtIssuer.empty() || !jwtAudience.empty() ||
           !jwtKeysFile.empty() || clientCa || !linkKeyFile.empty();
}

}  // namespace kolva::server
