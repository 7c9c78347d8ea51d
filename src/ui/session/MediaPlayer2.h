#pragma once

#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <cstdint>

namespace vantoro::ui {

// What the desktop's media controls show of the player.
struct MediaStatus {
  enum class Playback { Stopped, Paused, Playing };
  Playback playback = Playback::Stopped;
  double volume = 1;        // 0..1
  bool seekable = false;    // a file, or live TV within its timeshift
  int64_t positionUs = 0;   // read when asked; changes are not announced
  // What plays: a channel or a file. trackKey changes whenever another one
  // starts (it names the track for the controls); the rest describe it.
  QString trackKey;
  QString title;   // the running event's title, else the channel's name; a file's name
  QString artist;  // the channel's name while an event title is the title
  QString url;     // a file's or stream's URL
  bool hasChannels = false;  // next and previous have somewhere to go

  bool operator==(const MediaStatus&) const = default;
};

// What the media controls may ask of the player. Called on the UI thread.
class MediaControls {
 public:
  virtual ~MediaControls() = default;
  virtual MediaStatus Status() const = 0;
  virtual void PlayPause() = 0;
  virtual void Play() = 0;
  virtual void Pause() = 0;
  virtual void Stop() = 0;
  virtual void Next() = 0;
  virtual void Previous() = 0;
  virtual void SetVolume(double volume) = 0;  // 0..1
  virtual void Seek(double seconds) = 0;      // relative
  virtual void OpenUri(const QString& uri) = 0;
  virtual void Raise() = 0;
  virtual void Quit() = 0;
};

class MediaPlayer2Root;
class MediaPlayer2Player;

// The player on the session bus for the desktop's media keys and media
// widgets (MPRIS 2: org.mpris.MediaPlayer2 and its .Player interface at
// /org/mpris/MediaPlayer2), under the name org.mpris.MediaPlayer2.vantoro, or
// with ".instance<pid>" when another copy holds that name already.
//
// Lives on the UI thread. Refresh() compares the player's status with what
// was announced last and sends PropertiesChanged for what differs; the shell
// calls it when something may have changed, and it runs after every call
// that came over the bus. Properties read over the bus are what was
// announced last (the position excepted, which is read when asked).
class MediaPlayer2 : public QObject {
  Q_OBJECT

 public:
  static constexpr const char* kPath = "/org/mpris/MediaPlayer2";
  static constexpr const char* kServicePrefix = "org.mpris.MediaPlayer2.vantoro";
  static constexpr const char* kRootInterface = "org.mpris.MediaPlayer2";
  static constexpr const char* kPlayerInterface = "org.mpris.MediaPlayer2.Player";
  static constexpr const char* kDesktopEntry = "org.vantoro.Vantoro";

  MediaPlayer2(const QDBusConnection& bus, MediaControls& controls, QObject* parent = nullptr);
  ~MediaPlayer2() override;
  MediaPlayer2(const MediaPlayer2&) = delete;
  MediaPlayer2& operator=(const MediaPlayer2&) = delete;

  // The bus name taken; empty when there is no session bus.
  const QString& serviceName() const { return service_; }
  void Refresh();

  // The properties as the bus shows them.
  MediaControls& controls() { return controls_; }
  const MediaStatus& announced() const { return last_; }
  static QString PlaybackStatusText(MediaStatus::Playback playback);
  // The metadata of what plays now, with its track id.
  QVariantMap Metadata(const MediaStatus& status) const;
  QDBusObjectPath TrackId(const MediaStatus& status) const;

 private:
  void RequestName(const QString& name, bool fallBack);
  void Announce(const char* interface, const QVariantMap& changed);

  QDBusConnection bus_;
  MediaControls& controls_;
  MediaPlayer2Root* root_ = nullptr;      // adaptors: children of this
  MediaPlayer2Player* player_ = nullptr;
  QString service_;
  MediaStatus last_;
  uint64_t track_ = 0;  // counts what has played, for the track ids
};

// org.mpris.MediaPlayer2: the application as a whole.
class MediaPlayer2Root : public QDBusAbstractAdaptor {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2")
  Q_PROPERTY(bool CanQuit READ CanQuit)
  Q_PROPERTY(bool CanRaise READ CanRaise)
  Q_PROPERTY(bool HasTrackList READ HasTrackList)
  Q_PROPERTY(QString Identity READ Identity)
  Q_PROPERTY(QString DesktopEntry READ DesktopEntry)
  Q_PROPERTY(QStringList SupportedUriSchemes READ SupportedUriSchemes)
  Q_PROPERTY(QStringList SupportedMimeTypes READ SupportedMimeTypes)

 public:
  explicit MediaPlayer2Root(MediaPlayer2& owner);
  bool CanQuit() const { return true; }
  bool CanRaise() const { return true; }
  bool HasTrackList() const { return false; }
  QString Identity() const { return QStringLiteral("Vantoro"); }
  QString DesktopEntry() const { return MediaPlayer2::kDesktopEntry; }
  QStringList SupportedUriSchemes() const;
  QStringList SupportedMimeTypes() const;

 public slots:
  void Raise();
  void Quit();

 private:
  MediaPlayer2& owner_;
};

// org.mpris.MediaPlayer2.Player: playback.
class MediaPlayer2Player : public QDBusAbstractAdaptor {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2.Player")
  Q_PROPERTY(QString PlaybackStatus READ PlaybackStatus)
  Q_PROPERTY(double Rate READ Rate WRITE SetRate)
  Q_PROPERTY(QVariantMap Metadata READ Metadata)
  Q_PROPERTY(double Volume READ Volume WRITE SetVolume)
  Q_PROPERTY(qlonglong Position READ Position)
  Q_PROPERTY(double MinimumRate READ Rate)
  Q_PROPERTY(double MaximumRate READ Rate)
  Q_PROPERTY(bool CanGoNext READ CanGoNext)
  Q_PROPERTY(bool CanGoPrevious READ CanGoNext)
  Q_PROPERTY(bool CanPlay READ CanControl)
  Q_PROPERTY(bool CanPause READ CanControl)
  Q_PROPERTY(bool CanSeek READ CanSeek)
  Q_PROPERTY(bool CanControl READ CanControl)

 public:
  explicit MediaPlayer2Player(MediaPlayer2& owner);
  QString PlaybackStatus() const;
  double Rate() const { return 1.0; }
  void SetRate(double) {}  // only the normal rate is offered
  QVariantMap Metadata() const;
  double Volume() const;
  void SetVolume(double volume);
  qlonglong Position() const;
  bool CanGoNext() const;
  bool CanSeek() const;
  bool CanControl() const { return true; }

 public slots:
  void Next();
  void Previous();
  void Pause();
  void PlayPause();
  void Stop();
  void Play();
  void Seek(qlonglong offsetUs);
  void SetPosition(const QDBusObjectPath& track, qlonglong positionUs);
  void OpenUri(const QString& uri);

 signals:
  void Seeked(qlonglong positionUs);

 private:
  // Runs a request and announces what it changed.
  template <typename F>
  void Do(F&& f);
  MediaPlayer2& owner_;
};

}  // namespace vantoro::ui
