#include "auth/default_claims.h"

#include "auth/claims.h"

namespace httpclient::internal {

bool DefaultIdentity::Holds() const { return record == nullptr || SameClaims(*record, claims); }

DefaultClaims::DefaultClaims(std::string accessKey, std::shared_ptr<const PlatformClaims> initial)
    : accessKey_(std::move(accessKey)), current_(IdentityOf(std::move(initial))) {}

void DefaultClaims::Replace(std::shared_ptr<const PlatformClaims> next) {
  // Built before the lock is taken; the identity replaced ends up in
  // `identity`, so if this held its last reference it is freed after the
  // lock is released.
  std::shared_ptr<const DefaultIdentity> identity = IdentityOf(std::move(next));
  MutexLock lock(mu_);
  current_.swap(identity);
}

std::shared_ptr<const DefaultIdentity> DefaultClaims::IdentityOf(
    std::shared_ptr<const PlatformClaims> record) const {
  auto identity = std::make_shared<DefaultIdentity>();
  identity->claims.AccessKey = accessKey_;
  if (record != nullptr) CopyClaims(*record, &identity->claims);
  identity->record = std::move(record);
  identity->key = cacheKey(identity->claims);
  return identity;
}

}  // namespace httpclient::internal
