// The news module: a web engine view whose page follows the news panel's rules. Built
// as a module of its own and carried in the launcher's resources (see NewsModule.h).
//
// The panel must cost the update and the idle launcher nothing worth measuring, so:
// - the engine starts only once the window has painted itself the first time, so the
//   window appears as fast as without a page;
// - the engine's helper processes run at the lowest CPU priority, so that the update's
//   decompression and checks come first when the cores are busy;
// - the engine's descriptors are kept from programs the launcher starts (the player's
//   browser for a followed link, say), which would otherwise hold its helpers alive
//   after the launcher has ended;
// - while the pointer is not over the panel, the page is discarded (no renderer, no
//   scripts, timers, animations or frames) behind a still picture of its last frame,
//   and it is loaded again as soon as the pointer comes over it;
// - the live page is a window of its own over the panel (see NewsPanel below).

#include "platform/NewsModule.h"

#include <QCursor>
#include <QEnterEvent>
#include <QEvent>
#include <QLabel>
#include <QPixmap>
#include <QQuickWidget>
#include <QResizeEvent>
#include <QShowEvent>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace {

// How long a page keeps running after the pointer has left it (or after it first
// completes), so that its current frame is drawn before it is frozen.
constexpr int kFreezeDelayMs = 1500;
constexpr int kHelperNice = 19;

class NewsPage : public QWebEnginePage {
public:
    NewsPage(QObject* parent, const platform::NewsHooks& hooks) : QWebEnginePage(parent), hooks_(hooks) {}

    // A discarded page is loaded again when it wakes: that load is the panel's own.
    void Revive()
    {
        reviving_ = true;
        setLifecycleState(LifecycleState::Active);
    }
    void Revived() { reviving_ = false; }
    bool Reviving() const { return reviving_; }

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType, bool) override
    {
        if (reviving_) // the page and its frames as they were; the player cannot click meanwhile
            return true;
        // The window decides (and hands the address on when the panel does not follow).
        return hooks_.navigate ? hooks_.navigate(url.toString().toStdString()) : !hooks_.ready();
    }

    QWebEnginePage* createWindow(WebWindowType) override
    {
        if (!hooks_.ready()) {
            // Before the first complete document a new window opens as in any browser.
            auto* view = new QWebEngineView();
            view->setAttribute(Qt::WA_DeleteOnClose);
            view->resize(800, 600);
            view->show();
            return view->page();
        }
        hooks_.newWindowRefused(url().toString().toStdString());
        return nullptr;
    }

private:
    platform::NewsHooks hooks_;
    bool reviving_ = false;
};

// The processes below this one, from /proc: the engine's helpers (its zygote, GPU
// process and renderers) and whatever else the launcher started.
std::set<pid_t> Descendants(pid_t root)
{
    std::multimap<pid_t, pid_t> children;
    if (DIR* proc = ::opendir("/proc")) {
        while (const dirent* entry = ::readdir(proc)) {
            const std::string name = entry->d_name;
            if (name.find_first_not_of("0123456789") != std::string::npos)
                continue;
            std::ifstream stat("/proc/" + name + "/stat");
            std::string line;
            std::getline(stat, line);
            // pid (comm) state ppid ...: the command may hold blanks and parentheses.
            const size_t close = line.rfind(')');
            if (close == std::string::npos)
                continue;
            char state = 0;
            pid_t parent = 0;
            if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &parent) == 2)
                children.emplace(parent, static_cast<pid_t>(std::stol(name)));
        }
        ::closedir(proc);
    }
    std::set<pid_t> found;
    std::vector<pid_t> pending{root};
    while (!pending.empty()) {
        const pid_t next = pending.back();
        pending.pop_back();
        const auto [begin, end] = children.equal_range(next);
        for (auto it = begin; it != end; ++it)
            if (found.insert(it->second).second)
                pending.push_back(it->second);
    }
    return found;
}

bool IsEngineHelper(pid_t pid)
{
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(comm, name);
    return name.rfind("QtWebEngineProc", 0) == 0; // the kernel keeps 15 characters
}

// Helpers forked later (renderers, from the zygote) inherit the priority.
void LowerHelpersPriority()
{
    for (const pid_t pid : Descendants(::getpid()))
        if (IsEngineHelper(pid))
            ::setpriority(PRIO_PROCESS, static_cast<id_t>(pid), kHelperNice);
}

// The engine opens its sockets inheritable and maps what its own children need
// explicitly, so marking every descriptor close-on-exec takes nothing from it.
void KeepDescriptorsFromChildren()
{
    DIR* folder = ::opendir("/proc/self/fd");
    if (!folder)
        return;
    while (const dirent* entry = ::readdir(folder)) {
        const int fd = std::atoi(entry->d_name);
        if (fd <= 2)
            continue;
        const int flags = ::fcntl(fd, F_GETFD);
        if (flags >= 0 && !(flags & FD_CLOEXEC))
            ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
    }
    ::closedir(folder);
}

// The page's last frame. The view draws through a Qt Quick widget of the engine's whose
// frames a plain grab of the view does not see.
QPixmap LastFrame(QWebEngineView& view)
{
    if (auto* frames = view.findChild<QQuickWidget*>())
        return QPixmap::fromImage(frames->grabFramebuffer());
    return view.grab();
}

// The panel in the form: a plain widget showing the page's last frame while the page
// sleeps. The live page is a window of its own laid over it: a web view inside the form
// would make Qt compose the whole form through OpenGL (a software renderer on many
// desktops) at every repaint for the rest of its life, the update's progress included.
class NewsPanel : public QWidget {
public:
    NewsPanel(QWidget* parent, const QUrl& address, const platform::NewsHooks& hooks)
        : QWidget(parent), address_(address), hooks_(hooks), still_(new QLabel(this))
    {
        setProperty("address", address);
        still_->hide();
        freezeTimer_.setInterval(kFreezeDelayMs);
        connect(&freezeTimer_, &QTimer::timeout, this, [this] { FreezeUnlessPointed(); });
        // The engine waits for the window's first paint; the live page follows the window.
        if (parent)
            parent->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::Paint:
            if (!surface_ && !starting_) {
                starting_ = true;
                QTimer::singleShot(0, this, [this] { StartEngine(); }); // after this paint is done
            }
            break;
        case QEvent::Move:
            PlaceSurface();
            break;
        case QEvent::Hide:
        case QEvent::WindowStateChange:
            if (window()->isMinimized() || !window()->isVisible())
                Freeze();
            break;
        default:
            break;
        }
        return QWidget::eventFilter(watched, event);
    }

    void enterEvent(QEnterEvent* event) override
    {
        if (ready_)
            Thaw();
        QWidget::enterEvent(event);
    }

    void resizeEvent(QResizeEvent* event) override
    {
        still_->setGeometry(rect());
        PlaceSurface();
        QWidget::resizeEvent(event);
    }

    void showEvent(QShowEvent* event) override
    {
        QWidget::showEvent(event);
        if (ready_)
            Thaw(); // the first frame is drawn live, then kept as a picture
    }

    void hideEvent(QHideEvent* event) override
    {
        Freeze();
        QWidget::hideEvent(event);
    }

private:
    void StartEngine()
    {
        surface_ = new QWidget(this, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus);
        surface_->setAttribute(Qt::WA_ShowWithoutActivating);
        view_ = new QWebEngineView(surface_);
        auto* page = new NewsPage(view_, hooks_);
        page_ = page;
        view_->setPage(page);
        PlaceSurface();
        connect(view_, &QWebEngineView::loadStarted, this, [] { LowerHelpersPriority(); });
        connect(view_, &QWebEngineView::loadFinished, this, [this](bool ok) {
            LowerHelpersPriority();
            KeepDescriptorsFromChildren();
            if (ok && !ready_) {
                ready_ = true;
                hooks_.documentComplete(); // shows the panel, and with it the live page
            } else if (page_->Reviving()) {
                page_->Revived();
                if (isVisible() && Pointed()) {
                    PlaceSurface();
                    surface_->show();
                }
            }
        });
        connect(page, &QWebEnginePage::renderProcessTerminated, this,
                [this](QWebEnginePage::RenderProcessTerminationStatus, int) { hooks_.rendererGone(); });
        view_->load(address_);
    }

    void PlaceSurface()
    {
        if (!surface_)
            return;
        const QRect area(mapToGlobal(QPoint(0, 0)), size());
        surface_->setGeometry(area);
        view_->setGeometry(surface_->rect());
    }

    bool Pointed() const { return QRect(mapToGlobal(QPoint(0, 0)), size()).contains(QCursor::pos()); }

    void FreezeUnlessPointed()
    {
        if (!Pointed())
            Freeze();
    }

    // The last frame stays on show as a picture while the page sleeps hidden.
    // Discarded rather than only frozen: a frozen page still keeps the engine's display
    // compositor ticking, and its renderer holds tens of megabytes.
    void Freeze()
    {
        freezeTimer_.stop();
        if (!surface_ || !ready_)
            return;
        page_->Revived();
        if (!surface_->isHidden()) {
            const QPixmap frame = LastFrame(*view_);
            if (!frame.isNull())
                still_->setPixmap(frame);
            still_->setGeometry(rect());
            still_->show();
            surface_->hide(); // a visible page cannot be discarded
        }
        if (page_->lifecycleState() != QWebEnginePage::LifecycleState::Discarded)
            page_->setLifecycleState(QWebEnginePage::LifecycleState::Discarded);
    }

    void Thaw()
    {
        if (!surface_ || !isVisible() || window()->isMinimized())
            return;
        freezeTimer_.start(); // looks again for the pointer until it has gone
        if (!surface_->isHidden() || page_->Reviving())
            return;
        if (page_->lifecycleState() == QWebEnginePage::LifecycleState::Discarded) {
            page_->Revive(); // shown once loaded again; the picture stays until then
            return;
        }
        PlaceSurface();
        surface_->show();
    }

    QUrl address_;
    platform::NewsHooks hooks_;
    QLabel* still_;
    QWidget* surface_ = nullptr;
    QWebEngineView* view_ = nullptr;
    NewsPage* page_ = nullptr;
    QTimer freezeTimer_;
    bool starting_ = false;
    bool ready_ = false;
};

} // namespace

extern "C" __attribute__((visibility("default"))) void* orvane_create_news_browser(void* parent,
                                                                                  const std::string& text,
                                                                                  const platform::NewsHooks& hooks)
{
    auto* panel = new NewsPanel(static_cast<QWidget*>(parent), QUrl(QString::fromStdString(text)), hooks);
    panel->hide();
    return static_cast<QWidget*>(panel);
}
