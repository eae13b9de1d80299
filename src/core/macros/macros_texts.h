// The user-facing texts of the macros and of the slash scope checks.
#pragma once

#include <string_view>

namespace nolt::core {

// Judged after trimming, so a title of spaces counts as missing; the same holds for the text
// below.
inline constexpr std::string_view kMacroNoTitle = "Введите название макроса";
inline constexpr std::string_view kMacroNoText = "Введите текст макроса";
// The limits are compared with std::string::size() and so count bytes: a Cyrillic letter takes two
// in UTF-8.
inline constexpr std::string_view kMacroTooLarge = "Макрос превышает допустимый размер";
inline constexpr std::string_view kMacroClosed = "Клиент закрыт";
// Returned when only one of server and project path is given.
inline constexpr std::string_view kMacroNoScope = "Выберите область макроса";
// Covers an unknown server as well as the general folder, which cannot own macros.
inline constexpr std::string_view kMacroNoProject = "Выберите проект для макроса";
inline constexpr std::string_view kMacroGoneSave = "Макрос уже удалён. Создайте новый макрос";
inline constexpr std::string_view kMacroGone = "Макрос уже удалён";
// Applies to both the number of records and their JSON size, after old tombstones have been
// purged.
inline constexpr std::string_view kLibraryTooLarge = "Библиотека превышает допустимый размер";
inline constexpr std::string_view kMacroSaveFailed =
    "Не удалось сохранить макросы. Проверьте место и доступ к каталогу данных и повторите";

inline constexpr std::string_view kScopeNoDialogue = "Выберите существующий диалог";
inline constexpr std::string_view kScopeOffline = "Нет связи с сервером";
// Returned when the scope's own Current test fails; the next text is for a mismatch found in the
// dialogue's data.
inline constexpr std::string_view kScopeNotCurrent = "диалог изменился; откройте команду заново";
inline constexpr std::string_view kScopeDialogueChanged = "Диалог или проект изменился; откройте команду заново";
inline constexpr std::string_view kScopeConnectionChanged = "Соединение изменилось; откройте команду заново";
inline constexpr std::string_view kScopeArchived = "Диалог в архиве";
// Also shown when the outcome of an earlier sending is uncertain.
inline constexpr std::string_view kScopeSending = "Дождитесь подтверждения отправки";
inline constexpr std::string_view kScopeUploading = "Дождитесь передачи вложений";
inline constexpr std::string_view kSlashReferenceOnly = "Команда пока доступна только в справочнике";
inline constexpr std::string_view kSlashTaskBusy = "Дождитесь завершения действия";
inline constexpr std::string_view kSlashMutationUnknown =
    "Результат предыдущего действия неизвестен; проверьте состояние перед новым действием";
inline constexpr std::string_view kSlashAnswerRunning = "Дождитесь завершения текущего ответа";
// Must keep its "%s": SlashActionReasonLocked replaces it with the phase and would throw if it
// were missing.
inline constexpr std::string_view kSlashCompactPending = "Сжатие уже запрошено: %s; повтор не отправлен";
inline constexpr std::string_view kSendAsTextEmpty = "введите сообщение";
inline constexpr std::string_view kLiteralConfirmChanged =
    "Черновик изменился после выбора «Отправить как текст». Проверьте текст и вложения и подтвердите отправку "
    "заново.";

}  // namespace nolt::core
