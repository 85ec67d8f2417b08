// The fixed texts of installing a verified package over the app bundle. "{}" stands for a
// value or an error text.
#pragma once

#include <string_view>

namespace zembu::update::texts {

inline constexpr std::string_view kNoWorkLocation =
    "temp directory is not on the same mount point as the app";

inline constexpr std::string_view kPrivilegedReplaceFailed =
    "Failed to move the new app into place";

inline constexpr std::string_view kPreviousAppLeftAt =
    "failed to install the update and to restore the previous app, which was left at {}";

// Entries of the package that are refused before anything is replaced.
inline constexpr std::string_view kEntryOutsideFolder =
    "the update package has an entry outside its folder: {}";

inline constexpr std::string_view kLinkOutsideFolder =
    "the update package has a link that leads outside its folder: {}";

inline constexpr std::string_view kUnsupportedEntry =
    "the update package has an entry of an unsupported type: {}";

inline constexpr std::string_view kTopEntryNotFolder =
    "the update package's top-level entry is not a folder: {}";

inline constexpr std::string_view kLinkThroughLink =
    "the update package has a link whose \"..\" passes through another link: {}";

// The bundle record, zembu-bundle.json. "{}" the reason.
inline constexpr std::string_view kRecordUnreadable = "cannot read its bundle record {}: {}";

inline constexpr std::string_view kRecordInvalid = "its bundle record {} is not valid: {}";

// What the record itself says is wrong.
inline constexpr std::string_view kRecordNotJson = "not a JSON object";

inline constexpr std::string_view kRecordDuplicateKey = "the key \"{}\" appears twice";

inline constexpr std::string_view kRecordMissingText = "\"{}\" is missing or not a text";

inline constexpr std::string_view kRecordMissingPaths =
    "\"paths\" is missing or not a list of texts";

inline constexpr std::string_view kRecordBadPath = "\"paths\" holds an invalid path: \"{}\"";

inline constexpr std::string_view kRecordTooLarge = "larger than {} bytes";

// The installed folder an update would replace. "{}" the values.
inline constexpr std::string_view kOtherIdentifier =
    "it is not a bundle of {}: its bundle record names \"{}\"";

inline constexpr std::string_view kUnlistedEntry =
    "it holds \"{}\", which its bundle record does not list";

inline constexpr std::string_view kFolderUnreadable = "cannot read its entry \"{}\": {}";

// The installation refuses a folder that is not a whole bundle of ours: the first "{}" the
// folder, the second the reason.
inline constexpr std::string_view kNotOurBundle =
    "Failed to determine updater package extract path. {} is not a Zembu bundle: {}";

// The freshly extracted bundle. "{}" the values.
inline constexpr std::string_view kNewBundleRefused =
    "the update package is not a Zembu bundle for this computer: {}";

inline constexpr std::string_view kNewVersion =
    "its bundle record names version {}, but version {} was announced";

inline constexpr std::string_view kNewProgramMissing = "it has no program {}: {}";

inline constexpr std::string_view kNewProgramNotFile = "its {} is not a regular file";

inline constexpr std::string_view kNewProgramNotExecutable = "its {} is not executable";

inline constexpr std::string_view kNewProgramNotElf = "its {} is not an ELF program";

inline constexpr std::string_view kNewProgramOtherMachine =
    "its {} is a program for another kind of computer ({}, this one runs {})";

// The temporary folder where the package is checked before an administrator is asked. "{}"
// the folder, then the reason.
inline constexpr std::string_view kTemporaryFolderUnusable =
    "cannot check the update in the temporary folder {}: {}";

inline constexpr std::string_view kTemporaryFolderUnsafe =
    "will not check the update in the temporary folder {}: {}";

inline constexpr std::string_view kNotTheUsers = "it belongs to another account";

inline constexpr std::string_view kOthersWrite = "others can write it and it has no sticky bit";

// The signature's "file:" field must name the package that was downloaded, before an
// administrator is asked. "{}" the names.
inline constexpr std::string_view kSignedFileMissing =
    "the update package's signature names no file";

inline constexpr std::string_view kSignedFileOther =
    "the update package's signature names the file {}, not {}";

// A program of the new bundle that could not start here. "{}" the program, then the library
// (or program interpreter) that this computer lacks, or the loader.
inline constexpr std::string_view kLibraryMissing = "its {} needs {}, which this computer lacks";

inline constexpr std::string_view kLoaderFailed = "its {} could not be checked with the loader {}";

// What the library check reads of a program, before the loader sees it. "{}" the program,
// then the entry, the interpreters or the reason.
inline constexpr std::string_view kAuditLibrary =
    "its {} names an audit library ({}), whose code the loader would run";

inline constexpr std::string_view kOtherInterpreter =
    "its {} names the program interpreter {}, not this system's {}";

inline constexpr std::string_view kProgramUnreadable = "its {} cannot be read as a program: {}";

// The whole check is bounded: "{}" the program being checked, then the seconds.
inline constexpr std::string_view kCheckTimedOut = "its {} could not be checked within {} seconds";

// Every id the loader could run as is taken by an account, a group or a process.
inline constexpr std::string_view kNoCheckIdentity =
    "no user id is free to run the library check with";

inline constexpr std::string_view kSelfUnreadable = "cannot read this program's own header: {}";

}  // namespace zembu::update::texts
