// Entry points of the commands that the option dispatcher of vtkesta
// starts. Each runs once per process and logs in itself where it needs the
// appliance. Text arguments that come from an option may be empty; a path
// that could not be resolved arrives as null.
#ifndef VTKESTA_COMMANDS_H
#define VTKESTA_COMMANDS_H

// Records the appliance and the mount point in the configuration file and
// mounts the appliance's storage there. A failure reaches the console only
// as the echoed critical log line; a null mount point mounts nothing.
void mount(const char* serverAddress, unsigned int servicePort, const char* mountpoint);

// Logs in to the appliance that the last mount recorded, without mounting.
// False, after printing one fixed line, when that fails.
bool login();

// Announces and requests the protection-mode setup.
void setup(bool enableAutoMelting, int autoMeltingDetectCondition, int autoMeltingInterval,
           int autoMeltingGoal, const char* totpAccountName, const char* qrcodeFile);
void setupFinish();
void protectSwitch(const char* onoff, const char* passcode);

// The folder commands; a null or empty path is refused before logging in.
void setAntiFreezeFolder(const char* path);
void resetAntiFreezeFolder(const char* path);
void showAntiFreezeFolders();
void freezeFolder(const char* path);
void meltFolder(const char* path);
// The directory listing; null or empty lists the current folder.
void showDir(const char* folder);

// The two lines of the listing about the listed folder itself.
extern const struct ListingTexts kKestaListingTexts;

#endif // VTKESTA_COMMANDS_H
