#ifndef VELMOVPN_CREDENTIALSPROMPT_H
#define VELMOVPN_CREDENTIALSPROMPT_H

class CredDialog;
class QJsonObject;

// The credentials round: the dialog opens with the stored login, password and hub; what the
// user accepts is stored and becomes the request that sets the VPN client up.
namespace CredentialsPrompt {

// Blocks in the dialog. True when accepted, with `request` the "update" request, or "delete"
// when login and password are both empty. An empty profile stands for the default hub.
bool ask(CredDialog *dialog, QJsonObject *request);

}  // namespace CredentialsPrompt

#endif
