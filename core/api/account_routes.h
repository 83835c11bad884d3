// The handlers of the user's own routes, registered by addAccountRoutes (routes_account.cc):
// account details and password (account_routes.cc), the cross-wallet lists (user_lists.cc)
// and the user's key-value settings (user_settings.cc).
#pragma once

#include "core/api/router.h"

namespace corvena::api {

void getAccount(Request& req, Answer& ans);
void putAccount(Request& req, Answer& ans);
void changePassword(Request& req, Answer& ans);

void listActivity(Request& req, Answer& ans);
void searchIndex(Request& req, Answer& ans);
void listAllTransactions(Request& req, Answer& ans);

void getSetting(Request& req, Answer& ans);
void putSetting(Request& req, Answer& ans);

}  // namespace corvena::api
