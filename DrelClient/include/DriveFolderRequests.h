// The six folder requests as the drive makes them itself (an edition whose
// folderRequests is FolderRequests::drive): one request each over the
// drive's connection, with the appliance path the drive mapped, and a JSON
// answer (pool string) that puts "result" first except for an accepted
// freeze:
//
//   not sent            result false, message "Can't communication with the server"
//   refused             result false, message = the appliance's text
//   KSFF, KRFF          result = the appliance's, message = its text
//   KFF1 accepted       owner, freeze_result ("1" or "2"), result true, message "success"
//   KMF1 accepted       result true, message "success"
//   KIFF, KIAF accepted result true, message "success", frozen / anti_freeze
//
// KFF1 and KMF1 carry the session id of the first registered appliance
// (empty when none is registered). serverPath must not be null or empty;
// net is borrowed.
#pragma once

namespace drelTransfer {

class Network;

namespace driveFolders {

extern const char* const notSentText; // "Can't communication with the server"

char* setAntiFreezeFolder(Network* net, const char* serverPath);
char* resetAntiFreezeFolder(Network* net, const char* serverPath);
char* freezeFolder(Network* net, const char* serverPath);
char* meltFolder(Network* net, const char* serverPath);
char* isFreezeFolder(Network* net, const char* serverPath);
char* isAntiFreezeFolder(Network* net, const char* serverPath);

} // namespace driveFolders

} // namespace drelTransfer
