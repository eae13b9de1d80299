// The built-in slash command catalog: one JSON document, parsed by the slash
// menu on first use (ParseSlashCatalog).
#include <string_view>

#include "core/core_slash_catalog.h"

namespace nolt::core {
namespace {

// Holds the slash command list as JSON text fixed at compile time and hands it out through one
// accessor, with no parsing or checking here, so a JSON mistake still compiles and only shows up
// when the text is parsed. The id joins executor and name, which keeps codex:/compact apart from
// claude:/compact. An entry carries either an action, such as compact, with an empty reason, or an
// empty action with a reason text; removed entries use stage reference_only. Inside the raw
// string, quotes need no C++ escaping, and the text ends at the first closing parenthesis followed
// by nolt-catalog and a quote.
constexpr std::string_view kCatalog = R"nolt-catalog({
  "schema": 1,
  "snapshotDate": "2026-11-16",
  "sourceRows": 203,
  "matrixSha256": "85d998c8bd9691d17725acc810f4cb114e617c66312aae323cac6b41fcb9ee12",
  "commands": [
    {
      "id": "codex:/approve",
      "name": "/approve",
      "provider": "Codex",
      "executor": "codex",
      "description": "Одобрить ожидающее действие агента.",
      "aliases": [],
      "forms": [
        "/approve"
      ],
      "sources": [
        {
          "id": "codex:ide:approve",
          "surface": "ide",
          "url": "https://developers.openai.com/codex/ide/slash-commands"
        },
        {
          "id": "codex:cli:approve",
          "surface": "cli",
          "url": "https://developers.openai.com/codex/cli/slash-commands"
        }
      ],
      "type": "builtin",
      "stage": "C",
      "action": "",
      "removed": false,
      "reason": "Подключение команды запланировано на следующем этапе"
    },
    {
      "id": "codex:/cloud",
      "name": "/cloud",
      "provider": "Codex",
      "executor": "codex",
      "description": "Передать задачу на выполнение в облачную среду.",
      "aliases": [],
      "forms": [
        "/cloud"
      ],
      "sources": [
        {
          "id": "codex:cli:cloud",
          "surface": "cli",
          "url": "https://developers.openai.com/codex/cli/slash-commands"
        }
      ],
      "type": "builtin",
      "stage": "D",
      "action": "",
      "removed": false,
      "reason": "Подключение команды запланировано на следующем этапе"
    },
    {
      "id": "codex:/cloud-environment",
      "name": "/cloud-environment",
      "provider": "Codex",
      "executor": "codex",
      "description": "Выбрать облачную среду для задач.",
      "aliases": [],
      "forms": [
        "/cloud-environment"
      ],
      "sources": [
        {
          "id": "codex:cli:cloud-environment",
          "surface": "cli",
          "url": "https://developers.openai.com/codex/cli/slash-commands"
        }
      ],
      "type": "builtin",
      "stage": "D",
      "action": "",
      "removed": false,
      "reason": "Подключение команды запланировано на следующем этапе"
    },
    {
      "id": "codex:/compact",
      "name": "/compact",
      "provider": "Codex",
      "executor": "codex",
      "description": "Сжать контекст текущего диалога.",
      "aliases": [],
      "forms": [
        "/compact"
      ],
      "sources": [
        {
          "id": "codex:ide:compact",
          "surface": "ide",
          "url": "https://developers.openai.com/codex/ide/slash-commands"
        },
        {
          "id": "codex:cli:compact",
          "surface": "cli",
          "url": "https://developers.openai.com/codex/cli/slash-commands"
        }
      ],
      "type": "builtin",
      "stage": "A",
      "action": "compact",
      "removed": false,
      "reason": ""
    },
    {
      "id": "codex:/fast",
      "name": "/fast",
      "provider": "Codex",
      "executor": "codex",
      "description": "Выбрать доступный модели ускоренный уровень обслуживания.",
      "aliases": [],
      "forms": [
        "/fast"
      ],
      "sources": [
        {
          "id": "codex:ide:fast",
          "surface": "ide",
          "url": "https://developers.openai.com/codex/ide/slash-commands"
        },
        {
          "id": "codex:cli:fast",
          "surface": "cli",
          "url": "https://developers.openai.com/codex/cli/slash-commands"
        }
      ],
      "type": "builtin",
      "stage": "A",
      "action": "fast",
      "removed": false,
      "reason": ""
    },
    {
      "id": "codex:/feedback",
      "name": "/feedback",
      "provider": "Codex",
      "executor": "codex",
      "description": "Отправить отзыв разработчикам агента.",
      "aliases": [],
      "forms": [
        "/feedback"
      ],
      "sources": [
        {
          "id": "codex:cli:feedback",
          "surface": "cli",
          "url": "https://developers.openai.com/codex/cli/slash-commands"
        }
      ],
      "type": "builtin",
      "stage": "D",
      "action": "",
      "removed": false,
      "reason": "Подключение команды запланировано на следующем этапе"
    },
    {
      "id": "codex:/fork",
      "name": "/fork",
      "provider": "Codex",
      "executor": "codex",
      "description": "Создать копию диалога; создание Git-ветки этим не обещается.",
      "aliases": [],
      "forms": [
        "/fork"
      ],
      "sources": [
        {
          "id": "codex:ide:fork",
          "surface": "ide",
          "url": "https://developers.openai.com/codex/ide/slash-commands"
        },
        {
          "id": "codex:cli:fork",
          "surface": "cli",
          "url": "https://developers.openai.com/codex/cli/slash-commands"
        }
      ],
      "type": "builtin",
      "stage": "A",
      "action": "fork",
      "removed": false,
      "reason": ""
    },
    {
      "id": "codex:/goal",
      "name": "/goal",
      "provider": "Codex",
      "executor": "codex",
      "description": "Просмотреть или изменить постоянную цель диалога.",
      "aliases": [],
      "forms": [
        "/goal"
      ],
      "sources": [
        {
          "id": "codex:ide:goal",
          "surface": "ide",
          "url": "https://developers.openai.com/codex/ide/slash-commands"
        },
        {
          "id": "codex:cli:goal",
          "surface": "cli",
          "url": "https://developers.openai.com/codex/cli/slash-commands"
        }
      ],
      "type": "builtin",
      "stage": "A",
      "action": "goal",
      "removed": false,
      "reason": ""
    },
    {
      "id": "codex:/ide-context",
      "name": "/ide-context",
      "provider": "Codex",
      "executor": "codex",
      "description": "Передать агенту контекст открытого редактора.",
      "aliases": [],
      "forms": [
        "/ide-context"
      ],
      "sources": [
        {
          "id": "codex:ide:ide-context",
          "surface": "ide",
          "url": "https://developers.openai.com/codex/ide/slash-commands"
        }
      ],
      "type": "builtin",
      "stage": "D",
      "action": "",
      "removed": false,
      "reason": "Подключение команды запланировано на следующем этапе"
    },
    {
      "id": "codex:/init",
      "name": "/init",
      "provider": "Codex",
      "executor": "codex",
      "description": "Создать файл инструкций агента для проекта.",
      "aliases": [],
      "forms": [
        "/init"
      ],
      "sources": [
        {
          "id": "codex:ide:init",
          "surface": "ide",
          "url": "https://developers.openai.com/codex/ide/slash-commands"
        },
        {
          "id": "codex:cli:init",
          "surface": "cli",
          "url": "https://developers.openai.com/codex/cli/slash-commands"
        }
      ],
      "type": "builtin",
      "stage": "C",
      "action": "",
      "removed": false,
      "reason": "Подключение команды запланировано на следующем этапе"
    },
    {
      "id": "codex:/local",
      "name": "/local",
      "provider": "Codex",
      "executor": "codex",
      "description": "Вернуть выполнение задачи на локальную машину.",
      "aliases": [],
      "forms": [
        "/local"
      ],
      "sources": [
        {
          "id": "codex:cli:local",
          "surface": "cli",
          "url": "https://developers.openai.com/codex/cli/slash-commands"
        }
      ],
      "type": "builtin",
      "stage": "D",
      "action": "",
      "removed": false,
      "reason": "Подключение команды запланировано на следующем этапе"
    },
    {
      "id": "codex:/mcp",
      "name": "/mcp",
      "provider": "Codex",
      "executor": "codex",
      "description": "Просмотреть состояние MCP-серверов и их инструментов.",
      "aliases": [],
      "forms": [
        "/mcp"
      ],
      "sources": [
        {
          "id": "codex:ide:mcp",
          "surface": "ide",
          "url": "https://developers.openai.com/codex/ide/slash-commands"
        },
        {
          "id": "codex:cli:mcp",
          "surface": "cli",
          "url": "https://developers.openai.com/codex/cli/slash-commands"
        }
      ],
      "type": "builtin",
      "stage": "A",
      "action": "mcp",
      "removed": false,
      "reason": ""
    },
    {
      "id": "codex:/memories",
      "name": "/memories",
      "provider": "Codex",
      "executor": "codex",
      "description": "Просмотреть сохранённые воспоминания агента.",
      "aliases": [],
      "forms": [
        "/memories"
      ],
      "sources": [
        {
          "id": "codex:cli:memories",
          "surface": "cli",
          "url": "https://developers.openai.com/codex/cli/slash-commands"
        }
      ],
      "type": "builtin",
      "stage": "D",
      "action": "",
      "removed": false,
      "reason": "Подключение команды запланировано на следующем этапе"
    },
    {
      "id": "codex:/model",
      "name": "/model",
      "provider": "Codex",
      "executor": "codex",
      "description": "Выбрать модель для диалога.",
      "aliases": [],
      "forms": [
        "/model"
      ],
      "sources": [
        {
          "id": "codex:ide:model",
          "surface": "ide",
          "url": "https://developers.openai.com/codex/ide/slash-commands"
        },
        {
          "id": "codex:cli:model",
          "surface": "cli",
          "url": "https://developers.openai.com/codex/cli/slash-commands"
        }
      ],
      "type": "builtin",
      "stage": "A",
      "action": "model",
      "removed": false,
      "reason": ""
    },
    {
      "id": "codex:/plan",
      "name": "/plan",
      "provider": "Codex",
      "executor": "codex",
      "description": "Переключить режим планирования; CLI также принимает исходный запрос.",
      "aliases": [],
      "forms": [
        "/plan"
      ],
      "sources": [
        {
          "id": "codex:ide:plan",
          "surface": "ide",
          "url": "https://developers.openai.com/codex/ide/slash-commands"
        },
        {
          "id": "codex:cli:plan",
          "surface": "cli",
          "url": "https://developers.openai.com/codex/cli/slash-commands"
        }
      ],
      "type": "builtin",
      "stage": "A",
      "action": "",
      "removed": false,
      "reason": "Переключение режима планирования ещё не подключено"
    },
    {
      "id": "codex:/project",
      "name": "/project",
      "provider": "Codex",
      "executor": "codex",
      "description": "Выбрать проект, в котором работает агент.",
      "aliases": [],
      "forms": [
        "/project"
      ],
      "sources": [
        {
          "id": "codex:cli:project",
          "surface": "cli",
          "url": "https://developers.openai.com/codex/cli/slash-commands"
        }
      ],
      "type": "builtin",
      "stage": "D",
      "action": "",
      "removed": false,
      "reason": "Подключение команды запланировано на следующем этапе"
    },
    {
      "id": "codex:/reasoning",
      "name": "/reasoning",
      "provider": "Codex",
      "executor": "codex",
      "description": "Выбрать уровень рассуждений модели.",
      "aliases": [],
      "forms": [
        "/reasoning"
      ],
      "sources": [
        {
          "id": "codex:ide:reasoning",
          "surface": "ide",
          "url": "https://developers.openai.com/codex/ide/slash-commands"
        }
      ],
      "type": "builtin",
      "stage": "A",
      "action": "reasoning",
      "removed": false,
      "reason": ""
    },
    {
      "id": "codex:/review",
      "name": "/review",
      "provider": "Codex",
      "executor": "codex",
      "description": "Начать ревью с выбранной целью: изменения, базовая ветка или коммит.",
      "aliases": [],
      "forms": [
        "/review"
      ],
      "sources": [
        {
          "id": "codex:ide:review",
          "surface": "ide",
          "url": "https://developers.openai.com/codex/ide/slash-commands"
        },
        {
          "id": "codex:cli:review",
          "surface": "cli",
          "url": "https://developers.openai.com/codex/cli/slash-commands"
        }
      ],
      "type": "builtin",
      "stage": "A",
      "action": "review",
      "removed": false,
      "reason": ""
    },
    {
      "id": "codex:/side",
      "name": "/side",
      "provider": "Codex",
      "executor": "codex",
      "description": "Задать побочный вопрос, не прерывая текущую работу.",
      "aliases": [
        "/btw"
      ],
      "forms": [
        "/side"
      ],
      "sources": [
        {
          "id": "codex:cli:side",
          "surface": "cli",
          "url": "https://developers.openai.com/codex/cli/slash-commands"
        }
      ],
      "type": "builtin",
      "stage": "D",
      "action": "",
      "removed": false,
      "reason": "Подключение команды запланировано на следующем этапе"
    },
    {
      "id": "codex:/status",
      "name": "/status",
      "provider": "Codex",
      "executor": "codex",
      "description": "Показать сведения о диалоге, контексте и доступных лимитах.",
      "aliases": [],
      "forms": [
        "/status"
      ],
      "sources": [
        {
          "id": "codex:ide:status",
          "surface": "ide",
          "url": "https://developers.openai.com/codex/ide/slash-commands"
        },
        {
          "id": "codex:cli:status",
          "surface": "cli",
          "url": "https://developers.openai.com/codex/cli/slash-commands"
        }
      ],
      "type": "builtin",
      "stage": "A",
      "action": "status",
      "removed": false,
      "reason": ""
    },
    {
      "id": "codex:/worktree",
      "name": "/worktree",
      "provider": "Codex",
      "executor": "codex",
      "description": "Перенести работу в отдельное рабочее дерево Git.",
      "aliases": [],
      "forms": [
        "/worktree"
      ],
      "sources": [
        {
          "id": "codex:cli:worktree",
          "surface": "cli",
          "url": "https://developers.openai.com/codex/cli/slash-commands"
        }
      ],
      "type": "builtin",
      "stage": "D",
      "action": "",
      "removed": false,
      "reason": "Подключение команды запланировано на следующем этапе"
    },
    {
      "id": "codex:/permissions",
      "name": "/permissions",
      "provider": "Codex",
      "executor": "codex",
      "description": "Настроить, что агенту можно делать без подтверждения.",
      "aliases": [],
      "forms": [
        "/permissions"
      ],
      "sources": [
        {
          "id": "codex:ide:permissions",
          "surface": "ide",
          "url": "https://developers.openai.com/codex/ide/slash-commands"
        },
        {
          "id": "codex:cli:permissions",
          "surface": "cli",
          "url": "https://developers.openai.com/codex/cli/slash-commands"
        }
      ],
      "type": "builtin",
      "stage": "C",
      "action": "",
      "removed": false,
      "reason": "Подключение команды запланировано на следующем этапе"
    },
    {
      "id": "codex:/ide",
      "name": "/ide",
      "provider": "Codex",
      "executor": "codex",
      "description": "Подключить агента к редактору кода.",
      "aliases": [],
      "forms": [
        "/ide"
      ],
      "sources": [
        {
          "id": "codex:cli:ide",
          "surface": "cli",
          "url": "https://developers.openai.com/codex/cli/slash-commands"
        }
      ],
      "type": "builtin",
      "stage": "D",
      "action": "",
      "removed": false,
      "reason": "Подключение команды запланировано на следующем этапе"
    },
    {
      "id": "codex:/config",
      "name": "/config",
      "provider": "Codex",
      "executor": "codex",
      "description": "Открыть настройки агента.",
      "aliases": [],
      "forms": [
        "/config"
      ],
      "sources": [
        {
          "id": "codex:cli:config",
          "surface": "cli",
          "url": "https://developers.openai.com/codex/cli/slash-commands"
        }
      ],
      "type": "builtin",
      "stage": "D",
      "action": "",
      "removed": false,
      "reason": "Подключение команды запланировано на следующем этапе"
    },
    {
      "id": "codex:/keymap",
      "name": "/keymap",
      "provider": "Codex",
      "executor": "codex",
      "description": "Настроить сочетания клавиш интерфейса агента.",
      "aliases": [],
      "forms": [
        "/keymap"
      ],
      "sources": [
        {
          "id": "codex:cli:keymap",
          "surface": "cli",
          "url": "https://developers.openai.com/codex/cli/slash-commands"
        }
      ],
      "type": "builtin",
      "stage": "D",
      "action": "",
      "removed": false,
      "reason": "Подключение команды запланировано на следующем этапе"
    },
    {
      "id": "codex:/vim",
      "name": "/vim",
      "provider": "Codex",
      "executor": "codex",
      "description": "Включить или выключить режим редактирования в стиле Vim.",
      "aliases": [],
      "forms": [
        "/vim"
      ],
      "sources": [
        {
          "id": "codex:cli:vim",
          "surface": "cli",
          "url": "https://developers.openai.com/codex/cli/slash-commands"
        }
      ],
      "type": "builtin",
      "stage": "D",
      "action": "",
      "removed": false,
      "reason": "Подключение команды запланировано на следующем этапе"
    },
    {
      "id": "codex:/setup-default-sandbox",
      "name": "/setup-default-sandbox",
      "provider": "Codex",
      "executor": "codex",
      "description": "Настроить песочницу по умолчанию для команд агента.",
      "aliases": [],
      "forms": [
        "/setup-default-sandbox"
      ],
      "sources": [
        {
          "id": "codex:cli:setup-default-sandbox",
          "surface": "cli",
          "url": "https://developers.openai.com/codex/cli/slash-commands"
        }
      ],
      "type": "builtin",
      "stage": "D",
      "action": "",
      "removed": false,
      "reason": "Подключение команды запланировано на следующем этапе"
    },
    {
      "id": "codex:/agents",
      "name": "/agents",
      "provider": "Codex",
      "executor": "codex",
      "description": "Просмотреть агентов, доступных в рабочем пространстве.",
      "aliases": [],
      "forms": [
        "/agents"
      ],
      "sources": [
        {
          "id": "codex:cli:agents",
          "surface": "cli",
          "url": "https://developers.openai.com/codex/cli/slash-commands"
        }
      ],
      "type": "builtin",
      "stage": "C",
      "action": "",
      "removed": false,
      "reason": "Подключение команды запланировано на следующем этапе"
    },
    {
      "id": "codex:/subagents",
      "name": "/subagents",
      "provider": "Codex",
      "executor": "codex",
      "description": "Просмотреть запущенных субагентов диалога.",
      "aliases": [],
      "forms": [
        "/subagents"
      ],
      "sources": [
        {
          "id": "codex:cli:subagents",
          "surface": "cli",
          "url": "https://developers.openai.com/codex/cli/slash-commands"
        }
      ],
      "type": "builtin",
      "stage": "C",
      "action": "",
      "removed": false,
      "reason": "Подключение команды запланировано на следующем этапе"
    },
    {
      "id": "codex:/apps",
      "name": "/apps",
      "provider": "Codex",
      "executor": "codex",
      "description": "Просмотреть подключённые приложения.",
      "aliases": [],
      "forms": [
        "/apps"
      ],
      "sources": [
        {
          "id": "codex:cli:apps",
          "surface": "cli",
          "url": "https://developers.openai.com/codex/cli/slash-commands"
        }
      ],
      "type": "builtin",
      "stage": "C",
      "action": "",
      "removed": false,
      "reason": "Подключение команды запланировано на следующем этапе"
    },
    {
      "id": "codex:/plugins",
      "name": "/plugins",
      "provider": "Codex",
      "executor": "codex",
      "description": "Просмотреть установленные плагины.",
      "aliases": [],
      "forms": [
        "/plugins"
      ],
      "sources": [
        {
          "id": "codex:cli:plugins",
          "surface": "cli",
          "url": "https://developers.openai.com/codex/cli/slash-commands"
        }
      ],
      "type": "builtin",
      "stage": "C",
      "action": "",
      "removed": false,
      "reason": "Подключение команды запланировано на следующем этапе"
    },
    {
      "id": "codex:/hooks",
      "name": "/hooks",
      "provider": "Codex",
      "executor": "codex",
      "description": "Просмотреть настроенные хуки агента.",
      "aliases": [],
      "forms": [
        "/hooks"
      ],
      "sources": [
        {
          "id": "codex:cli:hooks",
          "surface": "cli",
          "url": "https://developers.openai.com/codex/cli/slash-commands"
        }
      ],
      "type": "builtin",
      "stage": "C",
      "action": "",
      "removed": false,
      "reason": "Подключение команды запланировано на следующем этапе"
    },
    {
      "id": "codex:/clear",
      "name": "/clear",
      "provider": "Codex",
      "executor": "codex",
      "description": "Очистить экран и начать диалог заново.",
      "aliases": [],
      "forms": [
        "/clear"
      ],
      "sources": [
        {
          "id": "codex:cli:clear",
          "surface": "cli",
          "url": "https://developers.openai.com/codex/cli/slash-commands"
        }
      ],
      "type": "builtin",
      "stage": "D",
      "action": "",
      "removed": false,
      "reason": "Подключение команды запланировано на следующем этапе"
    },
    {
      "id": "codex:/rename",
      "name": "/rename",
      "provider": "Codex",
      "executor": "codex",
      "description": "Переименовать текущий диалог.",
      "aliases": [],
      "forms": [
        "/rename"
      ],
      "sources": [
        {
          "id": "codex:cli:rename",
          "surface": "cli",
          "url": "https://developers.openai.com/codex/cli/slash-commands"
        }
      ],
      "type": "builtin",
      "stage": "C",
      "action": "",
      "removed": false,
      "reason": "Подключение команды запланировано на следующем этапе"
    },
    {
      "id": "codex:/archive",
      "name": "/archive",
      "provider": "Codex",
      "executor": "codex",
      "description": "Перенести текущий диалог в архив.",
      "aliases": [],
      "forms": [
        "/archive"
      ],
      "sources": [
        {
          "id": "codex:cli:archive",
          "surface": "cli",
          "url": "https://developers.openai.com/codex/cli/slash-commands"
        }
      ],
      "type": "builtin",
      "stage": "C",
      "action": "",
      "removed": false,
      "reason": "Подключение команды запланировано на следующем этапе"
    },
    {
      "id": "codex:/delete",
      "name": "/delete",
      "provider": "Codex",
      "executor": "codex",
      "description": "Удалить текущий диалог.",
      "aliases": [],
      "forms": [
        "/delete"
      ],
      "sources": [
        {
          "id": "codex:cli:delete",
          "surface": "cli",
          "url": "https://developers.openai.com/codex/cli/slash-commands"
        }
      ],
      "type": "builtin",
      "stage": "D",
      "action": "",
      "removed": false,
      "reason": "Подключение команды запланировано на следующем этапе"
    },
    {
      "id": "codex:/copy",
      "name": "/copy",
      "provider": "Codex",
      "executor": "codex",
      "description": "Скопировать последний ответ агента.",
      "aliases": [],
      "forms": [
        "/copy"
      ],
      "sources": [
        {
          "id": "codex:cli:copy",
          "surface": "cli",
          "url": "https://developers.openai.com/codex/cli/slash-commands"
        }
      ],
      "type": "builtin",
      "stage": "D",
      "action": "",
      "removed": false,
      "reason": "Подключение команды запланировано на следующем этапе"
    },
    {
      "id": "codex:/diff",
      "name": "/diff",
      "provider": "Codex",
      "executor": "codex",
      "description": "Показать изменения рабочего дерева Git.",
      "aliases": [],
      "forms": [
        "/diff"
      ],
      "sources": [
        {
          "id": "codex:ide:diff",
          "surface": "ide",
          "url": "https://developers.openai.com/codex/ide/slash-commands"
        },
        {
          "id": "codex:cli:diff",
          "surface": "cli",
          "url": "https://developers.openai.com/codex/cli/slash-commands"
        }
      ],
      "type": "builtin",
      "stage": "C",
      "action": "",
      "removed": false,
      "reason": "Подключение команды запланировано на следующем этапе"
    },
    {
      "id": "codex:/exit",
      "name": "/exit",
      "provider": "Codex",
      "executor": "codex",
      "description": "Завершить работу агента.",
      "aliases": [
        "/quit"
      ],
      "forms": [
        "/exit"
      ],
      "sources": [
        {
          "id": "codex:cli:exit",
          "surface": "cli",
          "url": "https://developers.openai.com/codex/cli/slash-commands"
        }
      ],
      "type": "builtin",
      "stage": "D",
      "action": "",
      "removed": false,
      "reason": "Подключение команды запланировано на следующем этапе"
    },
    {
      "id": "codex:/experimental",
      "name": "/experimental",
      "provider": "Codex",
      "executor": "codex",
      "description": "Включить экспериментальные возможности агента.",
      "aliases": [],
      "forms": [
        "/experimental"
      ],
      "sources": [
        {
          "id": "codex:cli:experimental",
          "surface": "cli",
          "url": "https://developers.openai.com/codex/cli/slash-commands"
        }
      ],
      "type": "builtin",
      "stage": "D",
      "action": "",
      "removed": false,
      "reason": "Подключение команды запланировано на следующем этапе"
    },
    {
      "id": "codex:/skills",
      "name": "/skills",
      "provider": "Codex",
      "executor": "codex",
      "description": "Выбрать навык для следующего запроса.",
      "aliases": [],
      "forms": [
        "/skills"
      ],
      "sources": [
        {
          "id": "codex:cli:skills",
          "surface": "cli",
          "url": "https://developers.openai.com/codex/cli/slash-commands"
        }
      ],
      "type": "builtin",
      "stage": "A",
      "action": "skills",
      "removed": false,
      "reason": ""
    },
    {
      "id": "codex:/import",
      "name": "/import",
      "provider": "Codex",
      "executor": "codex",
      "description": "Импортировать настройки или историю из другого инструмента.",
      "aliases": [],
      "forms": [
        "/import"
      ],
      "sources": [
        {
          "id": "codex:cli:import",
          "surface": "cli",
          "url": "https://developers.openai.com/codex/cli/slash-commands"
        }
      ],
      "type": "builtin",
      "stage": "D",
      "action": "",
      "removed": false,
      "reason": "Подключение команды запланировано на следующем этапе"
    },
    {
      "id": "codex:/logout",
      "name": "/logout",
      "provider": "Codex",
      "executor": "codex",
      "description": "Выйти из учётной записи агента.",
      "aliases": [],
      "forms": [
        "/logout"
      ],
      "sources": [
        {
          "id": "codex:cli:logout",
          "surface": "cli",
          "url": "https://developers.openai.com/codex/cli/slash-commands"
        }
      ],
      "type": "builtin",
      "stage": "D",
      "action": "",
      "removed": false,
      "reason": "Подключение команды запланировано на следующем этапе"
    },
    {
      "id": "codex:/mention",
      "name": "/mention",
      "provider": "Codex",
      "executor": "codex",
      "description": "Упомянуть файл, чтобы добавить его в контекст.",
      "aliases": [],
      "forms": [
        "/mention"
      ],
      "sources": [
        {
          "id": "codex:ide:mention",
          "surface": "ide",
          "url": "https://developers.openai.com/codex/ide/slash-commands"
        },
        {
          "id": "codex:cli:mention",
          "surface": "cli",
          "url": "https://developers.openai.com/codex/cli/slash-commands"
        }
      ],
      "type": "builtin",
      "stage": "D",
      "action": "",
      "removed": false,
      "reason": "Подключение команды запланировано на следующем этапе"
    },
    {
      "id": "codex:/presets",
      "name": "/presets",
      "provider": "Codex",
      "executor": "codex",
      "description": "Выбрать готовый набор настроек агента.",
      "aliases": [],
      "forms": [
        "/presets"
      ],
      "sources": [
        {
          "id": "codex:cli:presets",
          "surface": "cli",
          "url": "https://developers.openai.com/codex/cli/slash-commands"
        }
      ],
      "type": "builtin",
      "stage": "D",
      "action": "",
      "removed": false,
      "reason": "Подключение команды запланировано на следующем этапе"
    },
    {
      "id": "codex:/daybreak",
      "name": "/daybreak",
      "provider": "Codex",
      "executor": "codex",
      "description": "Начать новый рабочий день с кратким обзором.",
      "aliases": [],
      "forms": [
        "/daybreak"
      ],
      "sources": [
        {
          "id": "codex:cli:daybreak",
          "surface": "cli",
          "url": "https://developers.openai.com/codex/cli/slash-commands"
        }
      ],
      "type": "builtin",
      "stage": "D",
      "action": "",
      "removed": false,
      "reason": "Подключение команды запланировано на следующем этапе"
    },
    {
      "id": "codex:/voice",
      "name": "/voice",
      "provider": "Codex",
      "executor": "codex",
      "description": "Включить голосовой ввод.",
      "aliases": [],
      "forms": [
        "/voice"
      ],
      "sources": [
        {
          "id": "codex:cli:voice",
          "surface": "cli",
          "url": "https://developers.openai.com/codex/cli/slash-commands"
        }
      ],
      "type": "builtin",
      "stage": "D",
      "action": "",
      "removed": false,
      "reason": "Подключение команды запланировано на следующем этапе"
    },
    {
      "id": "codex:/ps",
      "name": "/ps",
      "provider": "Codex",
      "executor": "codex",
      "description": "Показать фоновые процессы агента.",
      "aliases": [],
      "forms": [
        "/ps"
      ],
      "sources": [
        {
          "id": "codex:cli:ps",
          "surface": "cli",
          "url": "https://developers.openai.com/codex/cli/slash-commands"
        }
      ],
      "type": "builtin",
      "stage": "D",
      "action": "",
      "removed": false,
      "reason": "Подключение команды запланировано на следующем этапе"
    },
    {
      "id": "codex:/stop",
      "name": "/stop",
      "provider": "Codex",
      "executor": "codex",
      "description": "Остановить фоновые процессы агента.",
      "aliases": [
        "/clean"
      ],
      "forms": [
        "/stop"
      ],
      "sources": [
        {
          "id": "codex:cli:stop",
          "surface": "cli",
          "url": "https://developers.openai.com/codex/cli/slash-commands"
        }
      ],
      "type": "builtin",
      "stage": "C",
      "action": "",
      "removed": false,
      "reason": "Подключение команды запланировано на следующем этапе"
    },
    {
      "id": "codex:/app",
      "name": "/app",
      "provider": "Codex",
      "executor": "codex",
      "description": "Открыть диалог в приложении агента.",
      "aliases": [],
      "forms": [
        "/app"
      ],
      "sources": [
        {
          "id": "codex:cli:app",
          "surface": "cli",
          "url": "https://developers.openai.com/codex/cli/slash-commands"
        }
      ],
      "type": "builtin",
      "stage": "D",
      "action": "",
      "removed": false,
      "reason": "Подключение команды запланировано на следующем этапе"
    },
    {
      "id": "codex:/btw",
      "name": "/btw",
      "provider": "Codex",
      "executor": "codex",
      "description": "Задать побочный вопрос, не прерывая текущую работу.",
      "aliases": [
        "/btw"
      ],
      "forms": [
        "/btw"
      ],
      "sources": [
        {
          "id": "codex:cli:side",
          "surface": "cli",
          "url": "https://developers.openai.com/codex/cli/slash-commands"
        }
      ],
      "type": "builtin",
      "stage": "D",
      "action": "",
      "removed": false,
      "reason": "Подключение команды запланировано на следующем этапе"
    },
    {
      "id": "codex:/raw",
      "name": "/raw",
      "provider": "Codex",
      "executor": "codex",
      "description": "Показать ответы агента без форматирования.",
      "aliases": [],
      "forms": [
        "/raw"
      ],
      "sources": [
        {
          "id": "codex:cli:raw",
          "surface": "cli",
          "url": "https://developers.openai.com/codex/cli/slash-commands"
        }
      ],
      "type": "builtin",
      "stage": "D",
      "action": "",
      "removed": false,
      "reason": "Подключение команды запланировано на следующем этапе"
    },
    {
      "id": "codex:/resume",
      "name": "/resume",
      "provider": "Codex",
      "executor": "codex",
      "description": "Продолжить один из прошлых диалогов.",
      "aliases": [],
      "forms": [
        "/resume"
      ],
      "sources": [
        {
          "id": "codex:cli:resume",
          "surface": "cli",
          "url": "https://developers.openai.com/codex/cli/slash-commands"
        }
      ],
      "type": "builtin",
      "stage": "C",
      "action": "",
      "removed": false,
      "reason": "Подключение команды запланировано на следующем этапе"
    },
    {
      "id": "codex:/new",
      "name": "/new",
      "provider": "Codex",
      "executor": "codex",
      "description": "Начать новый диалог.",
      "aliases": [],
      "forms": [
        "/new"
      ],
      "sources": [
        {
          "id": "codex:ide:new",
          "surface": "ide",
          "url": "https://developers.openai.com/codex/ide/slash-commands"
        },
        {
          "id": "codex:cli:new",
          "surface": "cli",
          "url": "https://developers.openai.com/codex/cli/slash-commands"
        }
      ],
      "type": "builtin",
      "stage": "C",
      "action": "",
      "removed": false,
      "reason": "Подключение команды запланировано на следующем этапе"
    },
    {
      "id": "codex:/quit",
      "name": "/quit",
      "provider": "Codex",
      "executor": "codex",
      "description": "Завершить работу агента.",
      "aliases": [
        "/exit"
      ],
      "forms": [
        "/quit"
      ],
      "sources": [
        {
          "id": "codex:cli:quit",
          "surface": "cli",
          "url": "https://developers.openai.com/codex/cli/slash-commands"
        }
      ],
      "type": "builtin",
      "stage": "D",
      "action": "",
      "removed": false,
      "reason": "Подключение команды запланировано на следующем этапе"
    },
    {
      "id": "codex:/usage",
      "name": "/usage",
      "provider": "Codex",
      "executor": "codex",
      "description": "Показать расход токенов и лимиты.",
      "aliases": [],
      "forms": [
        "/usage"
      ],
      "sources": [
        {
          "id": "codex:cli:usage",
          "surface": "cli",
          "url": "https://developers.openai.com/codex/cli/slash-commands"
        }
      ],
      "type": "builtin",
      "stage": "C",
      "action": "",
      "removed": false,
      "reason": "Подключение команды запланировано на следующем этапе"
    },
    {
      "id": "codex:/debug-config",
      "name": "/debug-config",
      "provider": "Codex",
      "executor": "codex",
      "description": "Показать итоговую конфигурацию для отладки.",
      "aliases": [],
      "forms": [
        "/debug-config"
      ],
      "sources": [
        {
          "id": "codex:cli:debug-config",
          "surface": "cli",
          "url": "https://developers.openai.com/codex/cli/slash-commands"
        }
      ],
      "type": "builtin",
      "stage": "D",
      "action": "",
      "removed": false,
      "reason": "Подключение команды запланировано на следующем этапе"
    },
    {
      "id": "codex:/statusline",
      "name": "/statusline",
      "provider": "Codex",
      "executor": "codex",
      "description": "Настроить строку состояния интерфейса.",
      "aliases": [],
      "forms": [
        "/statusline"
      ],
      "sources": [
        {
          "id": "codex:cli:statusline",
          "surface": "cli",
          "url": "https://developers.openai.com/codex/cli/slash-commands"
        }
      ],
      "type": "builtin",
      "stage": "D",
      "action": "",
      "removed": false,
      "reason": "Подключение команды запланировано на следующем этапе"
    },
    {
      "id": "codex:/title",
      "name": "/title",
      "provider": "Codex",
      "executor": "codex",
      "description": "Задать заголовок окна терминала.",
      "aliases": [],
      "forms": [
        "/title"
      ],
      "sources": [
        {
          "id": "codex:cli:title",
          "surface": "cli",
          "url": "https://developers.openai.com/codex/cli/slash-commands"
        }
      ],
      "type": "builtin",
      "stage": "D",
      "action": "",
      "removed": false,
      "reason": "Подключение команды запланировано на следующем этапе"
    },
    {
      "id": "codex:/theme",
      "name": "/theme",
      "provider": "Codex",
      "executor": "codex",
      "description": "Выбрать цветовую тему интерфейса.",
      "aliases": [],
      "forms": [
        "/theme"
      ],
      "sources": [
        {
          "id": "codex:cli:theme",
          "surface": "cli",
          "url": "https://developers.openai.com/codex/cli/slash-commands"
        }
      ],
      "type": "builtin",
      "stage": "D",
      "action": "",
      "removed": false,
      "reason": "Подключение команды запланировано на следующем этапе"
    },
    {
      "id": "codex:/pets",
      "name": "/pets",
      "provider": "Codex",
      "executor": "codex",
      "description": "Показать или скрыть питомца в интерфейсе.",
      "aliases": [
        "/pet"
      ],
      "forms": [
        "/pets"
      ],
      "sources": [
        {
          "id": "codex:cli:pets",
          "surface": "cli",
          "url": "https://developers.openai.com/codex/cli/slash-commands"
        }
      ],
      "type": "builtin",
      "stage": "D",
      "action": "",
      "removed": false,
      "reason": "Подключение команды запланировано на следующем этапе"
    },
    {
      "id": "codex:/pet",
      "name": "/pet",
      "provider": "Codex",
      "executor": "codex",
      "description": "Показать или скрыть питомца в интерфейсе.",
      "aliases": [
        "/pet"
      ],
      "forms": [
        "/pet"
      ],
      "sources": [
        {
          "id": "codex:cli:pets",
          "surface": "cli",
          "url": "https://developers.openai.com/codex/cli/slash-commands"
        }
      ],
      "type": "builtin",
      "stage": "D",
      "action": "",
      "removed": false,
      "reason": "Подключение команды запланировано на следующем этапе"
    },
    {
      "id": "codex:/tui",
      "name": "/tui",
      "provider": "Codex",
      "executor": "codex",
      "description": "Переключить вид текстового интерфейса.",
      "aliases": [],
      "forms": [
        "/tui"
      ],
      "sources": [
        {
          "id": "codex:cli:tui",
          "surface": "cli",
          "url": "https://developers.openai.com/codex/cli/slash-commands"
        }
      ],
      "type": "builtin",
      "stage": "D",
      "action": "",
      "removed": false,
      "reason": "Подключение команды запланировано на следующем этапе"
    },
    {
      "id": "codex:/export",
      "name": "/export",
      "provider": "Codex",
      "executor": "codex",
      "description": "Выгрузить диалог в файл.",
      "aliases": [],
      "forms": [
        "/export"
      ],
      "sources": [
        {
          "id": "codex:cli:export",
          "surface": "cli",
          "url": "https://developers.openai.com/codex/cli/slash-commands"
        }
      ],
      "type": "builtin",
      "stage": "D",
      "action": "",
      "removed": false,
      "reason": "Подключение команды запланировано на следующем этапе"
    },
    {
      "id": "codex:/recap",
      "name": "/recap",
      "provider": "Codex",
      "executor": "codex",
      "description": "Кратко пересказать ход диалога.",
      "aliases": [],
      "forms": [
        "/recap"
      ],
      "sources": [
        {
          "id": "codex:cli:recap",
          "surface": "cli",
          "url": "https://developers.openai.com/codex/cli/slash-commands"
        }
      ],
      "type": "builtin",
      "stage": "D",
      "action": "",
      "removed": false,
      "reason": "Подключение команды запланировано на следующем этапе"
    },
    {
      "id": "codex:/cd",
      "name": "/cd",
      "provider": "Codex",
      "executor": "codex",
      "description": "Сменить рабочую папку агента.",
      "aliases": [],
      "forms": [
        "/cd"
      ],
      "sources": [
        {
          "id": "codex:cli:cd",
          "surface": "cli",
          "url": "https://developers.openai.com/codex/cli/slash-commands"
        }
      ],
      "type": "builtin",
      "stage": "D",
      "action": "",
      "removed": false,
      "reason": "Подключение команды запланировано на следующем этапе"
    },
    {
      "id": "codex:/pwd",
      "name": "/pwd",
      "provider": "Codex",
      "executor": "codex",
      "description": "Показать рабочую папку агента.",
      "aliases": [
        "/cwd"
      ],
      "forms": [
        "/pwd"
      ],
      "sources": [
        {
          "id": "codex:cli:pwd",
          "surface": "cli",
          "url": "https://developers.openai.com/codex/cli/slash-commands"
        }
      ],
      "type": "builtin",
      "stage": "D",
      "action": "",
      "removed": false,
      "reason": "Подключение команды запланировано на следующем этапе"
    },
    {
      "id": "codex:/cwd",
      "name": "/cwd",
      "provider": "Codex",
      "executor": "codex",
      "description": "Показать рабочую папку агента.",
      "aliases": [
        "/cwd"
      ],
      "forms": [
        "/cwd"
      ],
      "sources": [
        {
          "id": "codex:cli:pwd",
          "surface": "cli",
          "url": "https://developers.openai.com/codex/cli/slash-commands"
        }
      ],
      "type": "builtin",
      "stage": "D",
      "action": "",
      "removed": false,
      "reason": "Подключение команды запланировано на следующем этапе"
    },
    {
      "id": "codex:/daemon",
      "name": "/daemon",
      "provider": "Codex",
      "executor": "codex",
      "description": "Управлять фоновой службой агента.",
      "aliases": [],
      "forms": [
        "/daemon"
      ],
      "sources": [
        {
          "id": "codex:cli:daemon",
          "surface": "cli",
          "url": "https://developers.openai.com/codex/cli/slash-commands"
        }
      ],
      "type": "builtin",
      "stage": "D",
      "action": "",
      "removed": false,
      "reason": "Подключение команды запланировано на следующем этапе"
    },
    {
      "id": "codex:/warnings",
      "name": "/warnings",
      "provider": "Codex",
      "executor": "codex",
      "description": "Показать предупреждения конфигурации.",
      "aliases": [],
      "forms": [
        "/warnings"
      ],
      "sources": [
        {
          "id": "codex:cli:warnings",
          "surface": "cli",
          "url": "https://developers.openai.com/codex/cli/slash-commands"
        }
      ],
      "type": "builtin",
      "stage": "D",
      "action": "",
      "removed": false,
      "reason": "Подключение команды запланировано на следующем этапе"
    },
    {
      "id": "claude:/add-dir",
      "name": "/add-dir",
      "provider": "Claude",
      "executor": "claude",
      "description": "Добавить рабочую папку для сессии.",
      "aliases": [
        "/dir"
      ],
      "forms": [
        "/add-dir <path>"
      ],
      "sources": [
        {
          "id": "claude:cli:add-dir",
          "surface": "cli",
          "url": "https://docs.claude.com/en/docs/claude-code/slash-commands"
        }
      ],
      "type": "builtin",
      "stage": "B",
      "action": "",
      "removed": false,
      "reason": "Нужен отдельный исполнитель Claude"
    },
    {
      "id": "claude:/advisor",
      "name": "/advisor",
      "provider": "Claude",
      "executor": "claude",
      "description": "Попросить совета по подходу к задаче.",
      "aliases": [],
      "forms": [
        "/advisor [topic]"
      ],
      "sources": [
        {
          "id": "claude:cli:advisor",
          "surface": "cli",
          "url": "https://docs.claude.com/en/docs/claude-code/slash-commands"
        }
      ],
      "type": "builtin",
      "stage": "B",
      "action": "",
      "removed": false,
      "reason": "Нужен отдельный исполнитель Claude"
    },
    {
      "id": "claude:/agents",
      "name": "/agents",
      "provider": "Claude",
      "executor": "claude",
      "description": "Управлять собственными субагентами.",
      "aliases": [],
      "forms": [
        "/agents"
      ],
      "sources": [
        {
          "id": "claude:cli:agents",
          "surface": "cli",
          "url": "https://docs.claude.com/en/docs/claude-code/slash-commands"
        }
      ],
      "type": "builtin",
      "stage": "B",
      "action": "",
      "removed": false,
      "reason": "Нужен отдельный исполнитель Claude"
    },
    {
      "id": "claude:/artifact-capabilities",
      "name": "/artifact-capabilities",
      "provider": "Claude",
      "executor": "claude",
      "description": "Рассказать, какие артефакты можно создавать.",
      "aliases": [],
      "forms": [
        "/artifact-capabilities"
      ],
      "sources": [
        {
          "id": "claude:cli:artifact-capabilities",
          "surface": "cli",
          "url": "https://docs.claude.com/en/docs/claude-code/slash-commands"
        }
      ],
      "type": "skill",
      "stage": "C",
      "action": "",
      "removed": false,
      "reason": "Нужен отдельный исполнитель Claude"
    },
    {
      "id": "claude:/artifact-diagramming",
      "name": "/artifact-diagramming",
      "provider": "Claude",
      "executor": "claude",
      "description": "Построить диаграмму в виде артефакта.",
      "aliases": [],
      "forms": [
        "/artifact-diagramming <request>"
      ],
      "sources": [
        {
          "id": "claude:cli:artifact-diagramming",
          "surface": "cli",
          "url": "https://docs.claude.com/en/docs/claude-code/slash-commands"
        }
      ],
      "type": "skill",
      "stage": "C",
      "action": "",
      "removed": false,
      "reason": "Нужен отдельный исполнитель Claude"
    },
    {
      "id": "claude:/artifacts",
      "name": "/artifacts",
      "provider": "Claude",
      "executor": "claude",
      "description": "Просмотреть созданные артефакты.",
      "aliases": [],
      "forms": [
        "/artifacts"
      ],
      "sources": [
        {
          "id": "claude:cli:artifacts",
          "surface": "cli",
          "url": "https://docs.claude.com/en/docs/claude-code/slash-commands"
        }
      ],
      "type": "builtin",
      "stage": "B",
      "action": "",
      "removed": false,
      "reason": "Нужен отдельный исполнитель Claude"
    },
    {
      "id": "claude:/auto-mode-setup",
      "name": "/auto-mode-setup",
      "provider": "Claude",
      "executor": "claude",
      "description": "Настроить автоматический режим работы.",
      "aliases": [],
      "forms": [
        "/auto-mode-setup"
      ],
      "sources": [
        {
          "id": "claude:cli:auto-mode-setup",
          "surface": "cli",
          "url": "https://docs.claude.com/en/docs/claude-code/slash-commands"
        }
      ],
      "type": "builtin",
      "stage": "B",
      "action": "",
      "removed": false,
      "reason": "Нужен отдельный исполнитель Claude"
    },
    {
      "id": "claude:/autocompact",
      "name": "/autocompact",
      "provider": "Claude",
      "executor": "claude",
      "description": "Включить или выключить автоматическое сжатие контекста.",
      "aliases": [],
      "forms": [
        "/autocompact [on|off]"
      ],
      "sources": [
        {
          "id": "claude:cli:autocompact",
          "surface": "cli",
          "url": "https://docs.claude.com/en/docs/claude-code/slash-commands"
        }
      ],
      "type": "builtin",
      "stage": "B",
      "action": "",
      "removed": false,
      "reason": "Нужен отдельный исполнитель Claude"
    },
    {
      "id": "claude:/autofix-pr",
      "name": "/autofix-pr",
      "provider": "Claude",
      "executor": "claude",
      "description": "Исправить замечания к запросу на слияние.",
      "aliases": [],
      "forms": [
        "/autofix-pr [pr]"
      ],
      "sources": [
        {
          "id": "claude:cli:autofix-pr",
          "surface": "cli",
          "url": "https://docs.claude.com/en/docs/claude-code/slash-commands"
        }
      ],
      "type": "builtin",
      "stage": "B",
      "action": "",
      "removed": false,
      "reason": "Нужен отдельный исполнитель Claude"
    },
    {
      "id": "claude:/background",
      "name": "/background",
      "provider": "Claude",
      "executor": "claude",
      "description": "Запустить задачу в фоне.",
      "aliases": [
        "/bg"
      ],
      "forms": [
        "/background <task>"
      ],
      "sources": [
        {
          "id": "claude:cli:background",
          "surface": "cli",
          "url": "https://docs.claude.com/en/docs/claude-code/slash-commands"
        }
      ],
      "type": "builtin",
      "stage": "B",
      "action": "",
      "removed": false,
      "reason": "Нужен отдельный исполнитель Claude"
    },
    {
      "id": "claude:/batch",
      "name": "/batch",
      "provider": "Claude",
      "executor": "claude",
      "description": "Выполнить набор однотипных изменений.",
      "aliases": [],
      "forms": [
        "/batch <instructions>"
      ],
      "sources": [
        {
          "id": "claude:cli:batch",
          "surface": "cli",
          "url": "https://docs.claude.com/en/docs/claude-code/slash-commands"
        }
      ],
      "type": "skill",
      "stage": "C",
      "action": "",
      "removed": false,
      "reason": "Нужен отдельный исполнитель Claude"
    },
    {
      "id": "claude:/branch",
      "name": "/branch",
      "provider": "Claude",
      "executor": "claude",
      "description": "Ответвить диалог в новую ветку.",
      "aliases": [],
      "forms": [
        "/branch [name]"
      ],
      "sources": [
        {
          "id": "claude:cli:branch",
          "surface": "cli",
          "url": "https://docs.claude.com/en/docs/claude-code/slash-commands"
        }
      ],
      "type": "builtin",
      "stage": "B",
      "action": "",
      "removed": false,
      "reason": "Нужен отдельный исполнитель Claude"
    },
    {
      "id": "claude:/btw",
      "name": "/btw",
      "provider": "Claude",
      "executor": "claude",
      "description": "Задать побочный вопрос, не прерывая текущую работу.",
      "aliases": [],
      "forms": [
        "/btw <question>"
      ],
      "sources": [
        {
          "id": "claude:cli:btw",
          "surface": "cli",
          "url": "https://docs.claude.com/en/docs/claude-code/slash-commands"
        }
      ],
      "type": "builtin",
      "stage": "B",
      "action": "",
      "removed": false,
      "reason": "Нужен отдельный исполнитель Claude"
    },
    {
      "id": "claude:/bug",
      "name": "/bug",
      "provider": "Claude",
      "executor": "claude",
      "description": "Сообщить об ошибке разработчикам.",
      "aliases": [],
      "forms": [
        "/bug [description]"
      ],
      "sources": [
        {
          "id": "claude:cli:bug",
          "surface": "cli",
          "url": "https://docs.claude.com/en/docs/claude-code/slash-commands"
        }
      ],
      "type": "builtin",
      "stage": "B",
      "action": "",
      "removed": false,
      "reason": "Нужен отдельный исполнитель Claude"
    },
    {
      "id": "claude:/cd",
      "name": "/cd",
      "provider": "Claude",
      "executor": "claude",
      "description": "Сменить рабочую папку сессии.",
      "aliases": [],
      "forms": [
        "/cd <path>"
      ],
      "sources": [
        {
          "id": "claude:cli:cd",
          "surface": "cli",
          "url": "https://docs.claude.com/en/docs/claude-code/slash-commands"
        }
      ],
      "type": "builtin",
      "stage": "B",
      "action": "",
      "removed": false,
      "reason": "Нужен отдельный исполнитель Claude"
    },
    {
      "id": "claude:/chrome",
      "name": "/chrome",
      "provider": "Claude",
      "executor": "claude",
      "description": "Подключить браузер Chrome к сессии.",
      "aliases": [],
      "forms": [
        "/chrome"
      ],
      "sources": [
        {
          "id": "claude:cli:chrome",
          "surface": "cli",
          "url": "https://docs.claude.com/en/docs/claude-code/slash-commands"
        }
      ],
      "type": "builtin",
      "stage": "D",
      "action": "",
      "removed": false,
      "reason": "Нужен отдельный исполнитель Claude"
    },
    {
      "id": "claude:/claude-api",
      "name": "/claude-api",
      "provider": "Claude",
      "executor": "claude",
      "description": "Помочь с программированием для API модели.",
      "aliases": [],
      "forms": [
        "/claude-api [question]"
      ],
      "sources": [
        {
          "id": "claude:cli:claude-api",
          "surface": "cli",
          "url": "https://docs.claude.com/en/docs/claude-code/slash-commands"
        }
      ],
      "type": "skill",
      "stage": "C",
      "action": "",
      "removed": false,
      "reason": "Нужен отдельный исполнитель Claude"
    },
    {
      "id": "claude:/claude-in-chrome",
      "name": "/claude-in-chrome",
      "provider": "Claude",
      "executor": "claude",
      "description": "Работать с агентом прямо в браузере.",
      "aliases": [],
      "forms": [
        "/claude-in-chrome"
      ],
      "sources": [
        {
          "id": "claude:cli:claude-in-chrome",
          "surface": "cli",
          "url": "https://docs.claude.com/en/docs/claude-code/slash-commands"
        }
      ],
      "type": "skill",
      "stage": "D",
      "action": "",
      "removed": false,
      "reason": "Нужен отдельный исполнитель Claude"
    },
    {
      "id": "claude:/clear",
      "name": "/clear",
      "provider": "Claude",
      "executor": "claude",
      "description": "Очистить историю и начать сессию заново.",
      "aliases": [
        "/reset",
        "/new"
      ],
      "forms": [
        "/clear"
      ],
      "sources": [
        {
          "id": "claude:cli:clear",
          "surface": "cli",
          "url": "https://docs.claude.com/en/docs/claude-code/slash-commands"
        }
      ],
      "type": "builtin",
      "stage": "B",
      "action": "",
      "removed": false,
      "reason": "Нужен отдельный исполнитель Claude"
    },
    {
      "id": "claude:/code-review",
      "name": "/code-review",
      "provider": "Claude",
      "executor": "claude",
      "description": "Провести ревью изменений кода.",
      "aliases": [],
      "forms": [
        "/code-review [target]"
      ],
      "sources": [
        {
          "id": "claude:cli:code-review",
          "surface": "cli",
          "url": "https://docs.claude.com/en/docs/claude-code/slash-commands"
        }
      ],
      "type": "skill",
      "stage": "C",
      "action": "",
      "removed": false,
      "reason": "Нужен отдельный исполнитель Claude"
    },
    {
      "id": "claude:/color",
      "name": "/color",
      "provider": "Claude",
      "executor": "claude",
      "description": "Выбрать цвет строки подсказки.",
      "aliases": [],
      "forms": [
        "/color [name]"
      ],
      "sources": [
        {
          "id": "claude:cli:color",
          "surface": "cli",
          "url": "https://docs.claude.com/en/docs/claude-code/slash-commands"
        }
      ],
      "type": "builtin",
      "stage": "B",
      "action": "",
      "removed": false,
      "reason": "Нужен отдельный исполнитель Claude"
    },
    {
      "id": "claude:/compact",
      "name": "/compact",
      "provider": "Claude",
      "executor": "claude",
      "description": "Сжать историю сессии с необязательными указаниями.",
      "aliases": [],
      "forms": [
        "/compact [instructions]"
      ],
      "sources": [
        {
          "id": "claude:cli:compact",
          "surface": "cli",
          "url": "https://docs.claude.com/en/docs/claude-code/slash-commands"
        }
      ],
      "type": "builtin",
      "stage": "B",
      "action": "",
      "removed": false,
      "reason": "Нужен отдельный исполнитель Claude"
    },
    {
      "id": "claude:/config",
      "name": "/config",
      "provider": "Claude",
      "executor": "claude",
      "description": "Открыть настройки.",
      "aliases": [
        "/settings"
      ],
      "forms": [
        "/config"
      ],
      "sources": [
        {
          "id": "claude:cli:config",
          "surface": "cli",
          "url": "https://docs.claude.com/en/docs/claude-code/slash-commands"
        }
      ],
      "type": "builtin",
      "stage": "B",
      "action": "",
      "removed": false,
      "reason": "Нужен отдельный исполнитель Claude"
    },
    {
      "id": "claude:/context",
      "name": "/context",
      "provider": "Claude",
      "executor": "claude",
      "description": "Показать заполнение контекста.",
      "aliases": [],
      "forms": [
        "/context"
      ],
      "sources": [
        {
          "id": "claude:cli:context",
          "surface": "cli",
          "url": "https://docs.claude.com/en/docs/claude-code/slash-commands"
        }
      ],
      "type": "builtin",
      "stage": "B",
      "action": "",
      "removed": false,
      "reason": "Нужен отдельный исполнитель Claude"
    },
    {
      "id": "claude:/copy",
      "name": "/copy",
      "provider": "Claude",
      "executor": "claude",
      "description": "Скопировать последний ответ.",
      "aliases": [],
      "forms": [
        "/copy"
      ],
      "sources": [
        {
          "id": "claude:cli:copy",
          "surface": "cli",
          "url": "https://docs.claude.com/en/docs/claude-code/slash-commands"
        }
      ],
      "type": "builtin",
      "stage": "B",
      "action": "",
      "removed": false,
      "reason": "Нужен отдельный исполнитель Claude"
    },
    {
      "id": "claude:/cost",
      "name": "/cost",
      "provider": "Claude",
      "executor": "claude",
      "description": "Показать стоимость и длительность сессии.",
      "aliases": [
        "/spend"
      ],
      "forms": [
        "/cost"
      ],
      "sources": [
        {
          "id": "claude:cli:cost",
          "surface": "cli",
          "url": "https://docs.claude.com/en/docs/claude-code/slash-commands"
        }
      ],
      "type": "builtin",
      "stage": "B",
      "action": "",
      "removed": false,
      "reason": "Нужен отдельный исполнитель Claude"
    },
    {
      "id": "claude:/dataviz",
      "name": "/dataviz",
      "provider": "Claude",
      "executor": "claude",
      "description": "Построить наглядную визуализацию данных.",
      "aliases": [],
      "forms": [
        "/dataviz <request>"
      ],
      "sources": [
        {
          "id": "claude:cli:dataviz",
          "surface": "cli",
          "url": "https://docs.claude.com/en/docs/claude-code/slash-commands"
        }
      ],
      "type": "skill",
      "stage": "C",
      "action": "",
      "removed": false,
      "reason": "Нужен отдельный исполнитель Claude"
    },
    {
      "id": "claude:/debug",
      "name": "/debug",
      "provider": "Claude",
      "executor": "claude",
      "description": "Разобраться в ошибке по её описанию.",
      "aliases": [],
      "forms": [
        "/debug [issue]"
      ],
      "sources": [
        {
          "id": "claude:cli:debug",
          "surface": "cli",
          "url": "https://docs.claude.com/en/docs/claude-code/slash-commands"
        }
      ],
      "type": "skill",
      "stage": "C",
      "action": "",
      "removed": false,
      "reason": "Нужен отдельный исполнитель Claude"
    },
    {
      "id": "claude:/deep-research",
      "name": "/deep-research",
      "provider": "Claude",
      "executor": "claude",
      "description": "Провести подробное исследование темы.",
      "aliases": [],
      "forms": [
        "/deep-research <topic>"
      ],
      "sources": [
        {
          "id": "claude:cli:deep-research",
          "surface": "cli",
          "url": "https://docs.claude.com/en/docs/claude-code/slash-commands"
        }
      ],
      "type": "workflow",
      "stage": "C",
      "action": "",
      "removed": false,
      "reason": "Нужен отдельный исполнитель Claude"
    },
    {
      "id": "claude:/design",
      "name": "/design",
      "provider": "Claude",
      "executor": "claude",
      "description": "Спроектировать интерфейс по описанию.",
      "aliases": [],
      "forms": [
        "/design <request>"
      ],
      "sources": [
        {
          "id": "claude:cli:design",
          "surface": "cli",
          "url": "https://docs.claude.com/en/docs/claude-code/slash-commands"
        }
      ],
      "type": "skill",
      "stage": "C",
      "action": "",
      "removed": false,
      "reason": "Нужен отдельный исполнитель Claude"
    },
    {
      "id": "claude:/design consent",
      "name": "/design consent",
      "provider": "Claude",
      "executor": "claude",
      "description": "Разрешить обмен данными с сервисом дизайна.",
      "aliases": [],
      "forms": [
        "/design consent"
      ],
      "sources": [
        {
          "id": "claude:cli:design:consent",
          "surface": "cli",
          "url": "https://docs.claude.com/en/docs/claude-code/slash-commands"
        }
      ],
      "type": "builtin",
      "stage": "B",
      "action": "",
      "removed": false,
      "reason": "Нужен отдельный исполнитель Claude"
    },
    {
      "id": "claude:/design revoke",
      "name": "/design revoke",
      "provider": "Claude",
      "executor": "claude",
      "description": "Отозвать разрешение на обмен данными с сервисом дизайна.",
      "aliases": [],
      "forms": [
        "/design revoke"
      ],
      "sources": [
        {
          "id": "claude:cli:design:consent",
          "surface": "cli",
          "url": "https://docs.claude.com/en/docs/claude-code/slash-commands"
        }
      ],
      "type": "builtin",
      "stage": "B",
      "action": "",
      "removed": false,
      "reason": "Нужен отдельный исполнитель Claude"
    },
    {
      "id": "claude:/design-login",
      "name": "/design-login",
      "provider": "Claude",
      "executor": "claude",
      "description": "Войти в сервис дизайна.",
      "aliases": [],
      "forms": [
        "/design-login"
      ],
      "sources": [
        {
          "id": "claude:cli:design-login",
          "surface": "cli",
          "url": "https://docs.claude.com/en/docs/claude-code/slash-commands"
        }
      ],
      "type": "builtin",
      "stage": "B",
      "action": "",
      "removed": false,
      "reason": "Нужен отдельный исполнитель Claude"
    },
    {
      "id": "claude:/design-sync",
      "name": "/design-sync",
      "provider": "Claude",
      "executor": "claude",
      "description": "Синхронизировать макеты с сервисом дизайна.",
      "aliases": [],
      "forms": [
        "/design-sync"
      ],
      "sources": [
        {
          "id": "claude:cli:design-sync",
          "surface": "cli",
          "url": "https://docs.claude.com/en/docs/claude-code/slash-commands"
        }
      ],
      "type": "skill",
      "stage": "C",
      "action": "",
      "removed": false,
      "reason": "Нужен отдельный исполнитель Claude"
    },
    {
      "id": "claude:/desktop",
      "name": "/desktop",
      "provider": "Claude",
      "executor": "claude",
      "description": "Продолжить сессию в настольном приложении.",
      "aliases": [],
      "forms": [
        "/desktop"
      ],
      "sources": [
        {
          "id": "claude:cli:desktop",
          "surface": "cli",
          "url": "https://docs.claude.com/en/docs/claude-code/slash-commands"
        }
      ],
      "type": "builtin",
      "stage": "D",
      "action": "",
      "removed": false,
      "reason": "Нужен отдельный исполнитель Claude"
    },
    {
      "id": "claude:/diff",
      "name": "/diff",
      "provider": "Claude",
      "executor": "claude",
      "description": "Показать внесённые изменения.",
      "aliases": [],
      "forms": [
        "/diff"
      ],
      "sources": [
        {
          "id": "claude:cli:diff",
          "surface": "cli",
          "url": "https://docs.claude.com/en/docs/claude-code/slash-commands"
        }
      ],
      "type": "builtin",
      "stage": "B",
      "action": "",
      "removed": false,
      "reason": "Нужен отдельный исполнитель Claude"
    },
    {
      "id": "claude:/doctor",
      "name": "/doctor",
      "provider": "Claude",
      "executor": "claude",
      "description": "Проверить установку и настройки.",
      "aliases": [],
      "forms": [
        "/doctor"
      ],
      "sources": [
        {
          "id": "claude:cli:doctor",
          "surface": "cli",
          "url": "https://docs.claude.com/en/docs/claude-code/slash-commands"
        }
      ],
      "type": "skill",
      "stage": "C",
      "action": "",
      "removed": false,
      "reason": "Нужен отдельный исполнитель Claude"
    },
    {
      "id": "claude:/effort",
      "name": "/effort",
      "provider": "Claude",
      "executor": "claude",
      "description": "Выбрать уровень усилий модели.",
      "aliases": [],
      "forms": [
        "/effort [level]"
      ],
      "sources": [
        {
          "id": "claude:cli:effort",
          "surface": "cli",
          "url": "https://docs.claude.com/en/docs/claude-code/slash-commands"
        }
      ],
      "type": "builtin",
      "stage": "B",
      "action": "",
      "removed": false,
      "reason": "Нужен отдельный исполнитель Claude"
    },
    {
      "id": "claude:/exit",
      "name": "/exit",
      "provider": "Claude",
      "executor": "claude",
      "description": "Завершить сессию.",
      "aliases": [
        "/quit"
      ],
      "forms": [
        "/exit"
      ],
      "sources": [
        {
          "id": "claude:cli:exit",
          "surface": "cli",
          "url": "https://docs.claude.com/en/docs/claude-code/slash-commands"
        }
      ],
      "type": "builtin",
      "stage": "B",
      "action": "",
      "removed": false,
      "reason": "Нужен отдельный исполнитель Claude"
    },
    {
      "id": "claude:/export",
      "name": "/export",
      "provider": "Claude",
      "executor": "claude",
      "description": "Выгрузить диалог в файл или буфер обмена.",
      "aliases": [],
      "forms": [
        "/export [filename]"
      ],
      "sources": [
        {
          "id": "claude:cli:export",
          "surface": "cli",
          "url": "https://docs.claude.com/en/docs/claude-code/slash-commands"
        }
      ],
      "type": "builtin",
      "stage": "B",
      "action": "",
      "removed": false,
      "reason": "Нужен отдельный исполнитель Claude"
    },
    {
      "id": "claude:/fast",
      "name": "/fast",
      "provider": "Claude",
      "executor": "claude",
      "description": "Включить или выключить быстрый режим.",
      "aliases": [],
      "forms": [
        "/fast [on|off]"
      ],
      "sources": [
        {
          "id": "claude:cli:fast",
          "surface": "cli",
          "url": "https://docs.claude.com/en/docs/claude-code/slash-commands"
        }
      ],
      "type": "builtin",
      "stage": "B",
      "action": "",
      "removed": false,
      "reason": "Нужен отдельный исполнитель Claude"
    },
    {
      "id": "claude:/feedback",
      "name": "/feedback",
      "provider": "Claude",
      "executor": "claude",
      "description": "Отправить отзыв о работе агента.",
      "aliases": [],
      "forms": [
        "/feedback [text]"
      ],
      "sources": [
        {
          "id": "claude:cli:feedback",
          "surface": "cli",
          "url": "https://docs.claude.com/en/docs/claude-code/slash-commands"
        }
      ],
      "type": "builtin",
      "stage": "B",
      "action": "",
      "removed": false,
      "reason": "Нужен отдельный исполнитель Claude"
    },
    {
      "id": "claude:/fewer-permission-prompts",
      "name": "/fewer-permission-prompts",
      "provider": "Claude",
      "executor": "claude",
      "description": "Сократить число запросов разрешений.",
      "aliases": [],
      "forms": [
        "/fewer-permission-prompts"
      ],
      "sources": [
        {
          "id": "claude:cli:fewer-permission-prompts",
          "surface": "cli",
          "url": "https://docs.claude.com/en/docs/claude-code/slash-commands"
        }
      ],
      "type": "skill",
      "stage": "C",
      "action": "",
      "removed": false,
      "reason": "Нужен отдельный исполнитель Claude"
    },
    {
      "id": "claude:/focus",
      "name": "/focus",
      "provider": "Claude",
      "executor": "claude",
      "description": "Сосредоточить сессию на части проекта.",
      "aliases": [],
      "forms": [
        "/focus <path>"
      ],
      "sources": [
        {
          "id": "claude:cli:focus",
          "surface": "cli",
          "url": "https://docs.claude.com/en/docs/claude-code/slash-commands"
        }
      ],
      "type": "builtin",
      "stage": "B",
      "action": "",
      "removed": false,
      "reason": "Нужен отдельный исполнитель Claude"
    },
    {
      "id": "claude:/fork",
      "name": "/fork",
      "provider": "Claude",
      "executor": "claude",
      "description": "Создать копию сессии.",
      "aliases": [],
      "forms": [
        "/fork [name]"
      ],
      "sources": [
        {
          "id": "claude:cli:fork",
          "surface": "cli",
          "url": "https://docs.claude.com/en/docs/claude-code/slash-commands"
        }
      ],
      "type": "builtin",
      "stage": "B",
      "action": "",
      "removed": false,
      "reason": "Нужен отдельный исполнитель Claude"
    },
    {
      "id": "claude:/goal",
      "name": "/goal",
      "provider": "Claude",
      "executor": "claude",
      "description": "Задать цель сессии.",
      "aliases": [],
      "forms": [
        "/goal [objective]"
      ],
      "sources": [
        {
          "id": "claude:cli:goal",
          "surface": "cli",
          "url": "https://docs.claude.com/en/docs/claude-code/slash-commands"
        }
      ],
      "type": "builtin",
      "stage": "B",
      "action": "",
      "removed": false,
      "reason": "Нужен отдельный исполнитель Claude"
    },
    {
      "id": "claude:/heapdump",
      "name": "/heapdump",
      "provider": "Claude",
      "executor": "claude",
      "description": "Сохранить снимок памяти для отладки.",
      "aliases": [],
      "forms": [
        "/heapdump"
      ],
      "sources": [
        {
          "id": "claude:cli:heapdump",
          "surface": "cli",
          "url": "https://docs.claude.com/en/docs/claude-code/slash-commands"
        }
      ],
      "type": "builtin",
      "stage": "D",
      "action": "",
      "removed": false,
      "reason": "Нужен отдельный исполнитель Claude"
    },
    {
      "id": "claude:/help",
      "name": "/help",
      "provider": "Claude",
      "executor": "claude",
      "description": "Показать справку по командам.",
      "aliases": [],
      "forms": [
        "/help"
      ],
      "sources": [
        {
          "id": "claude:cli:help",
          "surface": "cli",
          "url": "https://docs.claude.com/en/docs/claude-code/slash-commands"
        }
      ],
      "type": "builtin",
      "stage": "B",
      "action": "",
      "removed": false,
      "reason": "Нужен отдельный исполнитель Claude"
    },
    {
      "id": "claude:/hooks",
      "name": "/hooks",
      "provider": "Claude",
      "executor": "claude",
      "description": "Настроить хуки событий.",
      "aliases": [],
      "forms": [
        "/hooks"
      ],
      "sources": [
        {
          "id": "claude:cli:hooks",
          "surface": "cli",
          "url": "https://docs.claude.com/en/docs/claude-code/slash-commands"
        }
      ],
      "type": "builtin",
      "stage": "B",
      "action": "",
      "removed": false,
      "reason": "Нужен отдельный исполнитель Claude"
    },
    {
      "id": "claude:/ide",
      "name": "/ide",
      "provider": "Claude",
      "executor": "claude",
      "description": "Подключить редактор кода.",
      "aliases": [],
      "forms": [
        "/ide"
      ],
      "sources": [
        {
          "id": "claude:cli:ide",
          "surface": "cli",
          "url": "https://docs.claude.com/en/docs/claude-code/slash-commands"
        }
      ],
      "type": "builtin",
      "stage": "B",
      "action": "",
      "removed": false,
      "reason": "Нужен отдельный исполнитель Claude"
    },
    {
      "id": "claude:/import",
      "name": "/import",
      "provider": "Claude",
      "executor": "claude",
      "description": "Импортировать настройки из другого инструмента.",
      "aliases": [],
      "forms": [
        "/import <path>"
      ],
      "sources": [
        {
          "id": "claude:cli:import",
          "surface": "cli",
          "url": "https://docs.claude.com/en/docs/claude-code/slash-commands"
        }
      ],
      "type": "builtin",
      "stage": "B",
      "action": "",
      "removed": false,
      "reason": "Нужен отдельный исполнитель Claude"
    },
    {
      "id": "claude:/init",
      "name": "/init",
      "provider": "Claude",
      "executor": "claude",
      "description": "Создать файл инструкций проекта.",
      "aliases": [],
      "forms": [
        "/init"
      ],
      "sources": [
        {
          "id": "claude:cli:init",
          "surface": "cli",
          "url": "https://docs.claude.com/en/docs/claude-code/slash-commands"
        }
      ],
      "type": "builtin",
      "stage": "B",
      "action": "",
      "removed": false,
      "reason": "Нужен отдельный исполнитель Claude"
    },
    {
      "id": "claude:/insights",
      "name": "/insights",
      "provider": "Claude",
      "executor": "claude",
      "description": "Показать выводы по прошлым сессиям.",
      "aliases": [],
      "forms": [
        "/insights"
      ],
      "sources": [
        {
          "id": "claude:cli:insights",
          "surface": "cli",
          "url": "https://docs.claude.com/en/docs/claude-code/slash-commands"
        }
      ],
      "type": "builtin",
      "stage": "B",
      "action": "",
      "removed": false,
      "reason": "Нужен отдельный исполнитель Claude"
    },
    {
      "id": "claude:/install-github-app",
      "name": "/install-github-app",
      "provider": "Claude",
      "executor": "claude",
      "description": "Установить приложение для репозиториев GitHub.",
      "aliases": [],
      "forms": [
        "/install-github-app"
      ],
      "sources": [
        {
          "id": "claude:cli:install-github-app",
          "surface": "cli",
          "url": "https://docs.claude.com/en/docs/claude-code/slash-commands"
        }
      ],
      "type": "builtin",
      "stage": "B",
      "action": "",
      "removed": false,
      "reason": "Нужен отдельный исполнитель Claude"
    },
    {
      "id": "claude:/install-slack-app",
      "name": "/install-slack-app",
      "provider": "Claude",
      "executor": "claude",
      "description": "Установить приложение для Slack.",
      "aliases": [],
      "forms": [
        "/install-slack-app"
      ],
      "sources": [
        {
          "id": "claude:cli:install-slack-app",
          "surface": "cli",
          "url": "https://docs.claude.com/en/docs/claude-code/slash-commands"
        }
      ],
      "type": "builtin",
      "stage": "D",
      "action": "",
      "removed": false,
      "reason": "Нужен отдельный исполнитель Claude"
    },
    {
      "id": "claude:/keybindings",
      "name": "/keybindings",
      "provider": "Claude",
      "executor": "claude",
      "description": "Настроить сочетания клавиш.",
      "aliases": [
        "/keys"
      ],
      "forms": [
        "/keybindings"
      ],
      "sources": [
        {
          "id": "claude:cli:keybindings",
          "surface": "cli",
          "url": "https://docs.claude.com/en/docs/claude-code/slash-commands"
        }
      ],
      "type": "builtin",
      "stage": "B",
      "action": "",
      "removed": false,
      "reason": "Нужен отдельный исполнитель Claude"
    },
    {
      "id": "claude:/list-agents",
      "name": "/list-agents",
      "provider": "Claude",
      "executor": "claude",
      "description": "Перечислить доступных агентов.",
      "aliases": [],
      "forms": [
        "/list-agents"
      ],
      "sources": [
        {
          "id": "claude:cli:list-agents",
          "surface": "cli",
          "url": "https://docs.claude.com/en/docs/claude-code/slash-commands"
        }
      ],
      "type": "builtin",
      "stage": "B",
      "action": "",
      "removed": false,
      "reason": "Нужен отдельный исполнитель Claude"
    },
    {
      "id": "claude:/login",
      "name": "/login",
      "provider": "Claude",
      "executor": "claude",
      "description": "Войти в учётную запись.",
      "aliases": [],
      "forms": [
        "/login"
      ],
      "sources": [
        {
          "id": "claude:cli:login",
          "surface": "cli",
          "url": "https://docs.claude.com/en/docs/claude-code/slash-commands"
        }
      ],
      "type": "builtin",
      "stage": "B",
      "action": "",
      "removed": false,
      "reason": "Нужен отдельный исполнитель Claude"
    },
    {
      "id": "claude:/logout",
      "name": "/logout",
      "provider": "Claude",
      "executor": "claude",
      "description": "Выйти из учётной записи.",
      "aliases": [],
      "forms": [
        "/logout"
      ],
      "sources": [
        {
          "id": "claude:cli:logout",
          "surface": "cli",
          "url": "https://docs.claude.com/en/docs/claude-code/slash-commands"
        }
      ],
      "type": "builtin",
      "stage": "B",
      "action": "",
      "removed": false,
      "reason": "Нужен отдельный исполнитель Claude"
    },
    {
      "id": "claude:/loop",
      "name": "/loop",
      "provider": "Claude",
      "executor": "claude",
      "description": "Повторять запрос с заданным интервалом.",
      "aliases": [],
      "forms": [
        "/loop <interval> <prompt>"
      ],
      "sources": [
        {
          "id": "claude:cli:loop",
          "surface": "cli",
          "url": "https://docs.claude.com/en/docs/claude-code/slash-commands"
        }
      ],
      "type": "skill",
      "stage": "C",
      "action": "",
      "removed": false,
      "reason": "Нужен отдельный исполнитель Claude"
    },
    {
      "id": "claude:/mcp",
      "name": "/mcp",
      "provider": "Claude",
      "executor": "claude",
      "description": "Управлять подключениями MCP-серверов.",
      "aliases": [
        "/mcp-servers"
      ],
      "forms": [
        "/mcp [server]"
      ],
      "sources": [
        {
          "id": "claude:cli:mcp",
          "surface": "cli",
          "url": "https://docs.claude.com/en/docs/claude-code/slash-commands"
        }
      ],
      "type": "builtin",
      "stage": "B",
      "action": "",
      "removed": false,
      "reason": "Нужен отдельный исполнитель Claude"
    },
    {
      "id": "claude:/memory",
      "name": "/memory",
      "provider": "Claude",
      "executor": "claude",
      "description": "Изменить файлы памяти.",
      "aliases": [
        "/mem"
      ],
      "forms": [
        "/memory"
      ],
      "sources": [
        {
          "id": "claude:cli:memory",
          "surface": "cli",
          "url": "https://docs.claude.com/en/docs/claude-code/slash-commands"
        }
      ],
      "type": "builtin",
      "stage": "B",
      "action": "",
      "removed": false,
      "reason": "Нужен отдельный исполнитель Claude"
    },
    {
      "id": "claude:/mobile",
      "name": "/mobile",
      "provider": "Claude",
      "executor": "claude",
      "description": "Продолжить сессию на телефоне.",
      "aliases": [],
      "forms": [
        "/mobile"
      ],
      "sources": [
        {
          "id": "claude:cli:mobile",
          "surface": "cli",
          "url": "https://docs.claude.com/en/docs/claude-code/slash-commands"
        }
      ],
      "type": "builtin",
      "stage": "D",
      "action": "",
      "removed": false,
      "reason": "Нужен отдельный исполнитель Claude"
    },
    {
      "id": "claude:/model",
      "name": "/model",
      "provider": "Claude",
      "executor": "claude",
      "description": "Выбрать модель.",
      "aliases": [],
      "forms": [
        "/model [name]"
      ],
      "sources": [
        {
          "id": "claude:cli:model",
          "surface": "cli",
          "url": "https://docs.claude.com/en/docs/claude-code/slash-commands"
        }
      ],
      "type": "builtin",
      "stage": "B",
      "action": "",
      "removed": false,
      "reason": "Нужен отдельный исполнитель Claude"
    },
    {
      "id": "claude:/output-style",
      "name": "/output-style",
      "provider": "Claude",
      "executor": "claude",
      "description": "Выбрать стиль ответов.",
      "aliases": [
        "/style"
      ],
      "forms": [
        "/output-style [style]"
      ],
      "sources": [
        {
          "id": "claude:cli:output-style",
          "surface": "cli",
          "url": "https://docs.claude.com/en/docs/claude-code/slash-commands"
        }
      ],
      "type": "builtin",
      "stage": "B",
      "action": "",
      "removed": false,
      "reason": "Нужен отдельный исполнитель Claude"
    },
    {
      "id": "claude:/passes",
      "name": "/passes",
      "provider": "Claude",
      "executor": "claude",
      "description": "Поделиться пробными доступами.",
      "aliases": [],
      "forms": [
        "/passes"
      ],
      "sources": [
        {
          "id": "claude:cli:passes",
          "surface": "cli",
          "url": "https://docs.claude.com/en/docs/claude-code/slash-commands"
        }
      ],
      "type": "builtin",
      "stage": "D",
      "action": "",
      "removed": false,
      "reason": "Нужен отдельный исполнитель Claude"
    },
    {
      "id": "claude:/permissions",
      "name": "/permissions",
      "provider": "Claude",
      "executor": "claude",
      "description": "Настроить разрешения инструментов.",
      "aliases": [
        "/allowed-tools"
      ],
      "forms": [
        "/permissions"
      ],
      "sources": [
        {
          "id": "claude:cli:permissions",
          "surface": "cli",
          "url": "https://docs.claude.com/en/docs/claude-code/slash-commands"
        }
      ],
      "type": "builtin",
      "stage": "B",
      "action": "",
      "removed": false,
      "reason": "Нужен отдельный исполнитель Claude"
    },
    {
      "id": "claude:/plan",
      "name": "/plan",
      "provider": "Claude",
      "executor": "claude",
      "description": "Включить режим планирования.",
      "aliases": [],
      "forms": [
        "/plan [request]"
      ],
      "sources": [
        {
          "id": "claude:cli:plan",
          "surface": "cli",
          "url": "https://docs.claude.com/en/docs/claude-code/slash-commands"
        }
      ],
      "type": "builtin",
      "stage": "B",
      "action": "",
      "removed": false,
      "reason": "Нужен отдельный исполнитель Claude"
    },
    {
      "id": "claude:/plugin",
      "name": "/plugin",
      "provider": "Claude",
      "executor": "claude",
      "description": "Управлять плагинами.",
      "aliases": [
        "/plugins"
      ],
      "forms": [
        "/plugin [name]"
      ],
      "sources": [
        {
          "id": "claude:cli:plugin",
          "surface": "cli",
          "url": "https://docs.claude.com/en/docs/claude-code/slash-commands"
        }
      ],
      "type": "builtin",
      "stage": "B",
      "action": "",
      "removed": false,
      "reason": "Нужен отдельный исполнитель Claude"
    },
    {
      "id": "claude:/plugin-authoring",
      "name": "/plugin-authoring",
      "provider": "Claude",
      "executor": "claude",
      "description": "Помочь написать собственный плагин.",
      "aliases": [],
      "forms": [
        "/plugin-authoring <request>"
      ],
      "sources": [
        {
          "id": "claude:cli:plugin-authoring",
          "surface": "cli",
          "url": "https://docs.claude.com/en/docs/claude-code/slash-commands"
        }
      ],
      "type": "plugin_command",
      "stage": "C",
      "action": "",
      "removed": false,
      "reason": "Нужен отдельный исполнитель Claude"
    },
    {
      "id": "claude:/powerup",
      "name": "/powerup",
      "provider": "Claude",
      "executor": "claude",
      "description": "Показать советы по возможностям агента.",
      "aliases": [],
      "forms": [
        "/powerup"
      ],
      "sources": [
        {
          "id": "claude:cli:powerup",
          "surface": "cli",
          "url": "https://docs.claude.com/en/docs/claude-code/slash-commands"
        }
      ],
      "type": "builtin",
      "stage": "D",
      "action": "",
      "removed": false,
      "reason": "Нужен отдельный исполнитель Claude"
    },
    {
      "id": "claude:/pr-comments",
      "name": "/pr-comments",
      "provider": "Claude",
      "executor": "claude",
      "description": "Удалённая команда просмотра комментариев к запросу на слияние; оставлена только для справки.",
      "aliases": [],
      "forms": [
        "/pr-comments"
      ],
      "sources": [
        {
          "id": "claude:cli:pr-comments",
          "surface": "cli",
          "url": "https://docs.claude.com/en/docs/claude-code/slash-commands"
        }
      ],
      "type": "builtin",
      "stage": "reference_only",
      "action": "",
      "removed": true,
      "reason": "Команда удалена из документированного каталога"
    },
    {
      "id": "claude:/privacy-settings",
      "name": "/privacy-settings",
      "provider": "Claude",
      "executor": "claude",
      "description": "Изменить настройки конфиденциальности.",
      "aliases": [
        "/privacy"
      ],
      "forms": [
        "/privacy-settings"
      ],
      "sources": [
        {
          "id": "claude:cli:privacy-settings",
          "surface": "cli",
          "url": "https://docs.claude.com/en/docs/claude-code/slash-commands"
        }
      ],
      "type": "builtin",
      "stage": "B",
      "action": "",
      "removed": false,
      "reason": "Нужен отдельный исполнитель Claude"
    },
    {
      "id": "claude:/radio",
      "name": "/radio",
      "provider": "Claude",
      "executor": "claude",
      "description": "Включить фоновую музыку.",
      "aliases": [],
      "forms": [
        "/radio [station]"
      ],
      "sources": [
        {
          "id": "claude:cli:radio",
          "surface": "cli",
          "url": "https://docs.claude.com/en/docs/claude-code/slash-commands"
        }
      ],
      "type": "builtin",
      "stage": "D",
      "action": "",
      "removed": false,
      "reason": "Нужен отдельный исполнитель Claude"
    },
    {
      "id": "claude:/rate-limit-options",
      "name": "/rate-limit-options",
      "provider": "Claude",
      "executor": "claude",
      "description": "Показать варианты при достижении лимита.",
      "aliases": [],
      "forms": [
        "/rate-limit-options"
      ],
      "sources": [
        {
          "id": "claude:cli:rate-limit-options",
          "surface": "cli",
          "url": "https://docs.claude.com/en/docs/claude-code/slash-commands"
        }
      ],
      "type": "builtin",
      "stage": "B",
      "action": "",
      "removed": false,
      "reason": "Нужен отдельный исполнитель Claude"
    },
    {
      "id": "claude:/recap",
      "name": "/recap",
      "provider": "Claude",
      "executor": "claude",
      "description": "Кратко пересказать ход сессии.",
      "aliases": [],
      "forms": [
        "/recap [range]"
      ],
      "sources": [
        {
          "id": "claude:cli:recap",
          "surface": "cli",
          "url": "https://docs.claude.com/en/docs/claude-code/slash-commands"
        }
      ],
      "type": "builtin",
      "stage": "B",
      "action": "",
      "removed": false,
      "reason": "Нужен отдельный исполнитель Claude"
    },
    {
      "id": "claude:/release-notes",
      "name": "/release-notes",
      "provider": "Claude",
      "executor": "claude",
      "description": "Показать примечания к выпуску.",
      "aliases": [
        "/changelog"
      ],
      "forms": [
        "/release-notes"
      ],
      "sources": [
        {
          "id": "claude:cli:release-notes",
          "surface": "cli",
          "url": "https://docs.claude.com/en/docs/claude-code/slash-commands"
        }
      ],
      "type": "builtin",
      "stage": "B",
      "action": "",
      "removed": false,
      "reason": "Нужен отдельный исполнитель Claude"
    },
    {
      "id": "claude:/reload-plugins",
      "name": "/reload-plugins",
      "provider": "Claude",
      "executor": "claude",
      "description": "Перезагрузить плагины.",
      "aliases": [],
      "forms": [
        "/reload-plugins"
      ],
      "sources": [
        {
          "id": "claude:cli:reload-plugins",
          "surface": "cli",
          "url": "https://docs.claude.com/en/docs/claude-code/slash-commands"
        }
      ],
      "type": "builtin",
      "stage": "B",
      "action": "",
      "removed": false,
      "reason": "Нужен отдельный исполнитель Claude"
    },
    {
      "id": "claude:/reload-skills",
      "name": "/reload-skills",
      "provider": "Claude",
      "executor": "claude",
      "description": "Перезагрузить навыки.",
      "aliases": [],
      "forms": [
        "/reload-skills"
      ],
      "sources": [
        {
          "id": "claude:cli:reload-skills",
          "surface": "cli",
          "url": "https://docs.claude.com/en/docs/claude-code/slash-commands"
        }
      ],
      "type": "builtin",
      "stage": "B",
      "action": "",
      "removed": false,
      "reason": "Нужен отдельный исполнитель Claude"
    },
    {
      "id": "claude:/remote-control",
      "name": "/remote-control",
      "provider": "Claude",
      "executor": "claude",
      "description": "Разрешить управление сессией с другого устройства.",
      "aliases": [],
      "forms": [
        "/remote-control"
      ],
      "sources": [
        {
          "id": "claude:cli:remote-control",
          "surface": "cli",
          "url": "https://docs.claude.com/en/docs/claude-code/slash-commands"
        }
      ],
      "type": "builtin",
      "stage": "B",
      "action": "",
      "removed": false,
      "reason": "Нужен отдельный исполнитель Claude"
    },
    {
      "id": "claude:/remote-env",
      "name": "/remote-env",
      "provider": "Claude",
      "executor": "claude",
      "description": "Выбрать удалённую среду.",
      "aliases": [],
      "forms": [
        "/remote-env [name]"
      ],
      "sources": [
        {
          "id": "claude:cli:remote-env",
          "surface": "cli",
          "url": "https://docs.claude.com/en/docs/claude-code/slash-commands"
        }
      ],
      "type": "builtin",
      "stage": "B",
      "action": "",
      "removed": false,
      "reason": "Нужен отдельный исполнитель Claude"
    },
    {
      "id": "claude:/rename",
      "name": "/rename",
      "provider": "Claude",
      "executor": "claude",
      "description": "Переименовать сессию.",
      "aliases": [],
      "forms": [
        "/rename <name>"
      ],
      "sources": [
        {
          "id": "claude:cli:rename",
          "surface": "cli",
          "url": "https://docs.claude.com/en/docs/claude-code/slash-commands"
        }
      ],
      "type": "builtin",
      "stage": "C",
      "action": "",
      "removed": false,
      "reason": "Нужен отдельный исполнитель Claude"
    },
    {
      "id": "claude:/restart",
      "name": "/restart",
      "provider": "Claude",
      "executor": "claude",
      "description": "Перезапустить агента.",
      "aliases": [],
      "forms": [
        "/restart"
      ],
      "sources": [
        {
          "id": "claude:cli:restart",
          "surface": "cli",
          "url": "https://docs.claude.com/en/docs/claude-code/slash-commands"
        }
      ],
      "type": "builtin",
      "stage": "C",
      "action": "",
      "removed": false,
      "reason": "Нужен отдельный исполнитель Claude"
    },
    {
      "id": "claude:/resume",
      "name": "/resume",
      "provider": "Claude",
      "executor": "claude",
      "description": "Продолжить прошлую сессию.",
      "aliases": [
        "/continue"
      ],
      "forms": [
        "/resume [session]"
      ],
      "sources": [
        {
          "id": "claude:cli:resume",
          "surface": "cli",
          "url": "https://docs.claude.com/en/docs/claude-code/slash-commands"
        }
      ],
      "type": "builtin",
      "stage": "C",
      "action": "",
      "removed": false,
      "reason": "Нужен отдельный исполнитель Claude"
    },
    {
      "id": "claude:/review",
      "name": "/review",
      "provider": "Claude",
      "executor": "claude",
      "description": "Провести ревью запроса на слияние.",
      "aliases": [],
      "forms": [
        "/review [target]"
      ],
      "sources": [
        {
          "id": "claude:cli:review",
          "surface": "cli",
          "url": "https://docs.claude.com/en/docs/claude-code/slash-commands"
        }
      ],
      "type": "skill",
      "stage": "C",
      "action": "",
      "removed": false,
      "reason": "Нужен отдельный исполнитель Claude"
    },
    {
      "id": "claude:/rewind",
      "name": "/rewind",
      "provider": "Claude",
      "executor": "claude",
      "description": "Откатить диалог и код к контрольной точке.",
      "aliases": [
        "/checkpoint"
      ],
      "forms": [
        "/rewind [checkpoint]"
      ],
      "sources": [
        {
          "id": "claude:cli:rewind",
          "surface": "cli",
          "url": "https://docs.claude.com/en/docs/claude-code/slash-commands"
        }
      ],
      "type": "builtin",
      "stage": "C",
      "action": "",
      "removed": false,
      "reason": "Нужен отдельный исполнитель Claude"
    },
    {
      "id": "claude:/run",
      "name": "/run",
      "provider": "Claude",
      "executor": "claude",
      "description": "Запустить команду проекта.",
      "aliases": [],
      "forms": [
        "/run <command>"
      ],
      "sources": [
        {
          "id": "claude:cli:run",
          "surface": "cli",
          "url": "https://docs.claude.com/en/docs/claude-code/slash-commands"
        }
      ],
      "type": "skill",
      "stage": "C",
      "action": "",
      "removed": false,
      "reason": "Нужен отдельный исполнитель Claude"
    },
    {
      "id": "claude:/run-skill-generator",
      "name": "/run-skill-generator",
      "provider": "Claude",
      "executor": "claude",
      "description": "Создать новый навык по описанию.",
      "aliases": [],
      "forms": [
        "/run-skill-generator <request>"
      ],
      "sources": [
        {
          "id": "claude:cli:run-skill-generator",
          "surface": "cli",
          "url": "https://docs.claude.com/en/docs/claude-code/slash-commands"
        }
      ],
      "type": "skill",
      "stage": "C",
      "action": "",
      "removed": false,
      "reason": "Нужен отдельный исполнитель Claude"
    },
    {
      "id": "claude:/sandbox",
      "name": "/sandbox",
      "provider": "Claude",
      "executor": "claude",
      "description": "Настроить песочницу для команд.",
      "aliases": [],
      "forms": [
        "/sandbox"
      ],
      "sources": [
        {
          "id": "claude:cli:sandbox",
          "surface": "cli",
          "url": "https://docs.claude.com/en/docs/claude-code/slash-commands"
        }
      ],
      "type": "builtin",
      "stage": "C",
      "action": "",
      "removed": false,
      "reason": "Нужен отдельный исполнитель Claude"
    },
    {
      "id": "claude:/schedule",
      "name": "/schedule",
      "provider": "Claude",
      "executor": "claude",
      "description": "Запланировать запуск задачи.",
      "aliases": [],
      "forms": [
        "/schedule <time> <prompt>"
      ],
      "sources": [
        {
          "id": "claude:cli:schedule",
          "surface": "cli",
          "url": "https://docs.claude.com/en/docs/claude-code/slash-commands"
        }
      ],
      "type": "builtin",
      "stage": "C",
      "action": "",
      "removed": false,
      "reason": "Нужен отдельный исполнитель Claude"
    },
    {
      "id": "claude:/scroll-speed",
      "name": "/scroll-speed",
      "provider": "Claude",
      "executor": "claude",
      "description": "Настроить скорость прокрутки.",
      "aliases": [],
      "forms": [
        "/scroll-speed [value]"
      ],
      "sources": [
        {
          "id": "claude:cli:scroll-speed",
          "surface": "cli",
          "url": "https://docs.claude.com/en/docs/claude-code/slash-commands"
        }
      ],
      "type": "builtin",
      "stage": "C",
      "action": "",
      "removed": false,
      "reason": "Нужен отдельный исполнитель Claude"
    },
    {
      "id": "claude:/security-review",
      "name": "/security-review",
      "provider": "Claude",
      "executor": "claude",
      "description": "Проверить изменения на уязвимости.",
      "aliases": [],
      "forms": [
        "/security-review [target]"
      ],
      "sources": [
        {
          "id": "claude:cli:security-review",
          "surface": "cli",
          "url": "https://docs.claude.com/en/docs/claude-code/slash-commands"
        }
      ],
      "type": "builtin",
      "stage": "C",
      "action": "",
      "removed": false,
      "reason": "Нужен отдельный исполнитель Claude"
    },
    {
      "id": "claude:/setup-bedrock",
      "name": "/setup-bedrock",
      "provider": "Claude",
      "executor": "claude",
      "description": "Настроить доступ через Amazon Bedrock.",
      "aliases": [],
      "forms": [
        "/setup-bedrock"
      ],
      "sources": [
        {
          "id": "claude:cli:setup-bedrock",
          "surface": "cli",
          "url": "https://docs.claude.com/en/docs/claude-code/slash-commands"
        }
      ],
      "type": "builtin",
      "stage": "C",
      "action": "",
      "removed": false,
      "reason": "Нужен отдельный исполнитель Claude"
    },
    {
      "id": "claude:/setup-vertex",
      "name": "/setup-vertex",
      "provider": "Claude",
      "executor": "claude",
      "description": "Настроить доступ через Google Vertex AI.",
      "aliases": [],
      "forms": [
        "/setup-vertex"
      ],
      "sources": [
        {
          "id": "claude:cli:setup-vertex",
          "surface": "cli",
          "url": "https://docs.claude.com/en/docs/claude-code/slash-commands"
        }
      ],
      "type": "builtin",
      "stage": "C",
      "action": "",
      "removed": false,
      "reason": "Нужен отдельный исполнитель Claude"
    },
    {
      "id": "claude:/simplify",
      "name": "/simplify",
      "provider": "Claude",
      "executor": "claude",
      "description": "Упростить выбранный код.",
      "aliases": [],
      "forms": [
        "/simplify [target]"
      ],
      "sources": [
        {
          "id": "claude:cli:simplify",
          "surface": "cli",
          "url": "https://docs.claude.com/en/docs/claude-code/slash-commands"
        }
      ],
      "type": "skill",
      "stage": "C",
      "action": "",
      "removed": false,
      "reason": "Нужен отдельный исполнитель Claude"
    },
    {
      "id": "claude:/skill-doctor",
      "name": "/skill-doctor",
      "provider": "Claude",
      "executor": "claude",
      "description": "Проверить установленные навыки.",
      "aliases": [],
      "forms": [
        "/skill-doctor"
      ],
      "sources": [
        {
          "id": "claude:cli:skill-doctor",
          "surface": "cli",
          "url": "https://docs.claude.com/en/docs/claude-code/slash-commands"
        }
      ],
      "type": "builtin",
      "stage": "C",
      "action": "",
      "removed": false,
      "reason": "Нужен отдельный исполнитель Claude"
    },
    {
      "id": "claude:/skills",
      "name": "/skills",
      "provider": "Claude",
      "executor": "claude",
      "description": "Просмотреть доступные навыки.",
      "aliases": [],
      "forms": [
        "/skills"
      ],
      "sources": [
        {
          "id": "claude:cli:skills",
          "surface": "cli",
          "url": "https://docs.claude.com/en/docs/claude-code/slash-commands"
        }
      ],
      "type": "builtin",
      "stage": "C",
      "action": "",
      "removed": false,
      "reason": "Нужен отдельный исполнитель Claude"
    },
    {
      "id": "claude:/slides",
      "name": "/slides",
      "provider": "Claude",
      "executor": "claude",
      "description": "Подготовить презентацию.",
      "aliases": [],
      "forms": [
        "/slides <topic>"
      ],
      "sources": [
        {
          "id": "claude:cli:slides",
          "surface": "cli",
          "url": "https://docs.claude.com/en/docs/claude-code/slash-commands"
        }
      ],
      "type": "skill",
      "stage": "C",
      "action": "",
      "removed": false,
      "reason": "Нужен отдельный исполнитель Claude"
    },
    {
      "id": "claude:/stats",
      "name": "/stats",
      "provider": "Claude",
      "executor": "claude",
      "description": "Показать статистику использования.",
      "aliases": [],
      "forms": [
        "/stats"
      ],
      "sources": [
        {
          "id": "claude:cli:stats",
          "surface": "cli",
          "url": "https://docs.claude.com/en/docs/claude-code/slash-commands"
        }
      ],
      "type": "builtin",
      "stage": "C",
      "action": "",
      "removed": false,
      "reason": "Нужен отдельный исполнитель Claude"
    },
    {
      "id": "claude:/status",
      "name": "/status",
      "provider": "Claude",
      "executor": "claude",
      "description": "Показать состояние сессии.",
      "aliases": [
        "/info"
      ],
      "forms": [
        "/status"
      ],
      "sources": [
        {
          "id": "claude:cli:status",
          "surface": "cli",
          "url": "https://docs.claude.com/en/docs/claude-code/slash-commands"
        }
      ],
      "type": "builtin",
      "stage": "C",
      "action": "",
      "removed": false,
      "reason": "Нужен отдельный исполнитель Claude"
    },
    {
      "id": "claude:/statusline",
      "name": "/statusline",
      "provider": "Claude",
      "executor": "claude",
      "description": "Настроить строку состояния.",
      "aliases": [],
      "forms": [
        "/statusline"
      ],
      "sources": [
        {
          "id": "claude:cli:statusline",
          "surface": "cli",
          "url": "https://docs.claude.com/en/docs/claude-code/slash-commands"
        }
      ],
      "type": "builtin",
      "stage": "C",
      "action": "",
      "removed": false,
      "reason": "Нужен отдельный исполнитель Claude"
    },
    {
      "id": "claude:/stickers",
      "name": "/stickers",
      "provider": "Claude",
      "executor": "claude",
      "description": "Заказать наклейки.",
      "aliases": [],
      "forms": [
        "/stickers"
      ],
      "sources": [
        {
          "id": "claude:cli:stickers",
          "surface": "cli",
          "url": "https://docs.claude.com/en/docs/claude-code/slash-commands"
        }
      ],
      "type": "builtin",
      "stage": "D",
      "action": "",
      "removed": false,
      "reason": "Нужен отдельный исполнитель Claude"
    },
    {
      "id": "claude:/stop",
      "name": "/stop",
      "provider": "Claude",
      "executor": "claude",
      "description": "Остановить фоновую задачу.",
      "aliases": [],
      "forms": [
        "/stop"
      ],
      "sources": [
        {
          "id": "claude:cli:stop",
          "surface": "cli",
          "url": "https://docs.claude.com/en/docs/claude-code/slash-commands"
        }
      ],
      "type": "builtin",
      "stage": "C",
      "action": "",
      "removed": false,
      "reason": "Нужен отдельный исполнитель Claude"
    },
    {
      "id": "claude:/subtask",
      "name": "/subtask",
      "provider": "Claude",
      "executor": "claude",
      "description": "Выделить подзадачу в отдельную сессию.",
      "aliases": [],
      "forms": [
        "/subtask <task>"
      ],
      "sources": [
        {
          "id": "claude:cli:subtask",
          "surface": "cli",
          "url": "https://docs.claude.com/en/docs/claude-code/slash-commands"
        }
      ],
      "type": "builtin",
      "stage": "C",
      "action": "",
      "removed": false,
      "reason": "Нужен отдельный исполнитель Claude"
    },
    {
      "id": "claude:/tasks",
      "name": "/tasks",
      "provider": "Claude",
      "executor": "claude",
      "description": "Показать фоновые задачи.",
      "aliases": [
        "/jobs"
      ],
      "forms": [
        "/tasks"
      ],
      "sources": [
        {
          "id": "claude:cli:tasks",
          "surface": "cli",
          "url": "https://docs.claude.com/en/docs/claude-code/slash-commands"
        }
      ],
      "type": "builtin",
      "stage": "C",
      "action": "",
      "removed": false,
      "reason": "Нужен отдельный исполнитель Claude"
    },
    {
      "id": "claude:/team-onboarding",
      "name": "/team-onboarding",
      "provider": "Claude",
      "executor": "claude",
      "description": "Подготовить материалы для новых участников команды.",
      "aliases": [],
      "forms": [
        "/team-onboarding"
      ],
      "sources": [
        {
          "id": "claude:cli:team-onboarding",
          "surface": "cli",
          "url": "https://docs.claude.com/en/docs/claude-code/slash-commands"
        }
      ],
      "type": "builtin",
      "stage": "C",
      "action": "",
      "removed": false,
      "reason": "Нужен отдельный исполнитель Claude"
    },
    {
      "id": "claude:/teleport",
      "name": "/teleport",
      "provider": "Claude",
      "executor": "claude",
      "description": "Перенести облачную сессию на эту машину.",
      "aliases": [],
      "forms": [
        "/teleport [session]"
      ],
      "sources": [
        {
          "id": "claude:cli:teleport",
          "surface": "cli",
          "url": "https://docs.claude.com/en/docs/claude-code/slash-commands"
        }
      ],
      "type": "builtin",
      "stage": "C",
      "action": "",
      "removed": false,
      "reason": "Нужен отдельный исполнитель Claude"
    },
    {
      "id": "claude:/terminal-setup",
      "name": "/terminal-setup",
      "provider": "Claude",
      "executor": "claude",
      "description": "Настроить клавиши терминала.",
      "aliases": [
        "/terminal"
      ],
      "forms": [
        "/terminal-setup"
      ],
      "sources": [
        {
          "id": "claude:cli:terminal-setup",
          "surface": "cli",
          "url": "https://docs.claude.com/en/docs/claude-code/slash-commands"
        }
      ],
      "type": "builtin",
      "stage": "C",
      "action": "",
      "removed": false,
      "reason": "Нужен отдельный исполнитель Claude"
    },
    {
      "id": "claude:/theme",
      "name": "/theme",
      "provider": "Claude",
      "executor": "claude",
      "description": "Выбрать цветовую тему.",
      "aliases": [],
      "forms": [
        "/theme [name]"
      ],
      "sources": [
        {
          "id": "claude:cli:theme",
          "surface": "cli",
          "url": "https://docs.claude.com/en/docs/claude-code/slash-commands"
        }
      ],
      "type": "builtin",
      "stage": "C",
      "action": "",
      "removed": false,
      "reason": "Нужен отдельный исполнитель Claude"
    },
    {
      "id": "claude:/tui",
      "name": "/tui",
      "provider": "Claude",
      "executor": "claude",
      "description": "Переключить вид текстового интерфейса.",
      "aliases": [],
      "forms": [
        "/tui"
      ],
      "sources": [
        {
          "id": "claude:cli:tui",
          "surface": "cli",
          "url": "https://docs.claude.com/en/docs/claude-code/slash-commands"
        }
      ],
      "type": "builtin",
      "stage": "C",
      "action": "",
      "removed": false,
      "reason": "Нужен отдельный исполнитель Claude"
    },
    {
      "id": "claude:/ultraplan",
      "name": "/ultraplan",
      "provider": "Claude",
      "executor": "claude",
      "description": "Удалённая команда подробного планирования; оставлена только для справки.",
      "aliases": [],
      "forms": [
        "/ultraplan"
      ],
      "sources": [
        {
          "id": "claude:cli:ultraplan",
          "surface": "cli",
          "url": "https://docs.claude.com/en/docs/claude-code/slash-commands"
        }
      ],
      "type": "builtin",
      "stage": "reference_only",
      "action": "",
      "removed": true,
      "reason": "Команда удалена из документированного каталога"
    },
    {
      "id": "claude:/ultrareview",
      "name": "/ultrareview",
      "provider": "Claude",
      "executor": "claude",
      "description": "Провести углублённое ревью изменений.",
      "aliases": [],
      "forms": [
        "/ultrareview [target]"
      ],
      "sources": [
        {
          "id": "claude:cli:ultrareview",
          "surface": "cli",
          "url": "https://docs.claude.com/en/docs/claude-code/slash-commands"
        }
      ],
      "type": "builtin",
      "stage": "C",
      "action": "",
      "removed": false,
      "reason": "Нужен отдельный исполнитель Claude"
    },
    {
      "id": "claude:/update-config",
      "name": "/update-config",
      "provider": "Claude",
      "executor": "claude",
      "description": "Изменить настройки по описанию.",
      "aliases": [],
      "forms": [
        "/update-config"
      ],
      "sources": [
        {
          "id": "claude:cli:update-config",
          "surface": "cli",
          "url": "https://docs.claude.com/en/docs/claude-code/slash-commands"
        }
      ],
      "type": "skill",
      "stage": "C",
      "action": "",
      "removed": false,
      "reason": "Нужен отдельный исполнитель Claude"
    },
    {
      "id": "claude:/upgrade",
      "name": "/upgrade",
      "provider": "Claude",
      "executor": "claude",
      "description": "Перейти на старший тариф.",
      "aliases": [],
      "forms": [
        "/upgrade"
      ],
      "sources": [
        {
          "id": "claude:cli:upgrade",
          "surface": "cli",
          "url": "https://docs.claude.com/en/docs/claude-code/slash-commands"
        }
      ],
      "type": "builtin",
      "stage": "C",
      "action": "",
      "removed": false,
      "reason": "Нужен отдельный исполнитель Claude"
    },
    {
      "id": "claude:/usage",
      "name": "/usage",
      "provider": "Claude",
      "executor": "claude",
      "description": "Показать использование лимитов.",
      "aliases": [
        "/limits"
      ],
      "forms": [
        "/usage"
      ],
      "sources": [
        {
          "id": "claude:cli:usage",
          "surface": "cli",
          "url": "https://docs.claude.com/en/docs/claude-code/slash-commands"
        }
      ],
      "type": "builtin",
      "stage": "C",
      "action": "",
      "removed": false,
      "reason": "Нужен отдельный исполнитель Claude"
    },
    {
      "id": "claude:/usage-credits",
      "name": "/usage-credits",
      "provider": "Claude",
      "executor": "claude",
      "description": "Показать оставшиеся кредиты.",
      "aliases": [],
      "forms": [
        "/usage-credits"
      ],
      "sources": [
        {
          "id": "claude:cli:usage-credits",
          "surface": "cli",
          "url": "https://docs.claude.com/en/docs/claude-code/slash-commands"
        }
      ],
      "type": "builtin",
      "stage": "C",
      "action": "",
      "removed": false,
      "reason": "Нужен отдельный исполнитель Claude"
    },
    {
      "id": "claude:/verify",
      "name": "/verify",
      "provider": "Claude",
      "executor": "claude",
      "description": "Проверить, что изменения работают.",
      "aliases": [],
      "forms": [
        "/verify"
      ],
      "sources": [
        {
          "id": "claude:cli:verify",
          "surface": "cli",
          "url": "https://docs.claude.com/en/docs/claude-code/slash-commands"
        }
      ],
      "type": "skill",
      "stage": "C",
      "action": "",
      "removed": false,
      "reason": "Нужен отдельный исполнитель Claude"
    },
    {
      "id": "claude:/vim",
      "name": "/vim",
      "provider": "Claude",
      "executor": "claude",
      "description": "Удалённая команда режима редактирования; настройка перенесена в /config.",
      "aliases": [],
      "forms": [
        "/vim"
      ],
      "sources": [
        {
          "id": "claude:cli:vim",
          "surface": "cli",
          "url": "https://docs.claude.com/en/docs/claude-code/slash-commands"
        }
      ],
      "type": "builtin",
      "stage": "reference_only",
      "action": "",
      "removed": true,
      "reason": "Команда удалена из документированного каталога"
    },
    {
      "id": "claude:/voice",
      "name": "/voice",
      "provider": "Claude",
      "executor": "claude",
      "description": "Включить голосовой ввод.",
      "aliases": [],
      "forms": [
        "/voice"
      ],
      "sources": [
        {
          "id": "claude:cli:voice",
          "surface": "cli",
          "url": "https://docs.claude.com/en/docs/claude-code/slash-commands"
        }
      ],
      "type": "builtin",
      "stage": "C",
      "action": "",
      "removed": false,
      "reason": "Нужен отдельный исполнитель Claude"
    },
    {
      "id": "claude:/web-setup",
      "name": "/web-setup",
      "provider": "Claude",
      "executor": "claude",
      "description": "Настроить работу агента в вебе.",
      "aliases": [],
      "forms": [
        "/web-setup"
      ],
      "sources": [
        {
          "id": "claude:cli:web-setup",
          "surface": "cli",
          "url": "https://docs.claude.com/en/docs/claude-code/slash-commands"
        }
      ],
      "type": "builtin",
      "stage": "C",
      "action": "",
      "removed": false,
      "reason": "Нужен отдельный исполнитель Claude"
    },
    {
      "id": "claude:/workflow-authoring",
      "name": "/workflow-authoring",
      "provider": "Claude",
      "executor": "claude",
      "description": "Помочь описать собственный процесс.",
      "aliases": [],
      "forms": [
        "/workflow-authoring"
      ],
      "sources": [
        {
          "id": "claude:cli:workflow-authoring",
          "surface": "cli",
          "url": "https://docs.claude.com/en/docs/claude-code/slash-commands"
        }
      ],
      "type": "skill",
      "stage": "C",
      "action": "",
      "removed": false,
      "reason": "Нужен отдельный исполнитель Claude"
    },
    {
      "id": "claude:/workflows",
      "name": "/workflows",
      "provider": "Claude",
      "executor": "claude",
      "description": "Просмотреть сохранённые процессы.",
      "aliases": [],
      "forms": [
        "/workflows"
      ],
      "sources": [
        {
          "id": "claude:cli:workflows",
          "surface": "cli",
          "url": "https://docs.claude.com/en/docs/claude-code/slash-commands"
        }
      ],
      "type": "builtin",
      "stage": "C",
      "action": "",
      "removed": false,
      "reason": "Нужен отдельный исполнитель Claude"
    }
  ]
}
)nolt-catalog";

}  // namespace

// The sole way to reach kCatalog from other source files, since the anonymous namespace gives it
// internal linkage. The returned view points straight at the string literal, which has static
// storage, so callers may keep it, or slices of it, for the whole run and must not free it.
// Nothing is copied, built or cached here, so repeated calls are cheap, give the same bytes and
// need no locking. The text starts at the opening brace and ends with the newline after the last
// closing brace, so a parser has to accept that trailing whitespace.
std::string_view BuiltinSlashCatalog() { return kCatalog; }

}  // namespace nolt::core
