/*
 * Tests PropertyContainer through a subclass that declares ranged ints, a bool and a colour text.
 * The tests cover how setValue stores, limits and signals values, as well as defaults, keys and
 * ranges. They also cover undoable changeProperty commands and their signal order, JSON read and
 * write, and saving, loading and resetting through a QSettings group named after the container. A
 * last test reads the container from another thread while the GUI thread writes. Each fixture test
 * first clears the settings store through testenv, so saved values from one test cannot leak into
 * the next.
 */
#include "propertycontainer.h"
#include "testenv.h"

#include <gtest/gtest.h>

#include <QJsonObject>
#include <QSettings>
#include <QSignalSpy>
#include <QUndoStack>

#include <atomic>
#include <limits>
#include <thread>

namespace {

// Keys as the layers and effects declare them: ranged ints, a bool, a colour text.
class Props : public PropertyContainer
{
public:
    explicit Props(const QString& name = "props")
        : PropertyContainer(name)
    {
        // Four arguments declare a default with a minimum and maximum; the two-argument form
        // declares a key with no range, as "enabled" and "color" show.
        initValue("radius", 5, 0, 100);
        initValue("offet", 0, -100, 100);
        initValue("enabled", false);
        initValue("color", QString("#ff0000"));
    }
};

class Empty : public PropertyContainer
{
public:
    // Declares no keys at all, so writing it must add nothing to a JSON object.
    Empty()
        : PropertyContainer("negative")
    {
    }
};

struct Emitted
{
    QString key;
    QVariant value;
};

// Flattens each recorded propertyChanged emission into its key and value, so a whole sequence can
// be compared in order.
QList<Emitted> emitted(const QSignalSpy& spy)
{
    QList<Emitted> out;
    for (const QList<QVariant>& args : spy)
        out.append({args.at(0).toString(), args.at(1)});
    return out;
}

class PropertyContainerTest : public ::testing::Test
{
protected:
    void SetUp() override { testenv::clearSettings(); }
};

TEST_F(PropertyContainerTest, SetValueStoresAsGivenLimitsRangesAndSignalsOnlyChanges)
{
    struct Row
    {
        const char* what;
        QString key;
        QVariant value;
        bool emits;
        QVariant stored;
        int storedType;
    };
    // Worked rows: 150 and 1e300 become the int 100, -1000.0 becomes -100, and the text "500"
    // becomes 100. An equal value of another type, such as 5.0 over 5, keeps the stored int and
    // emits nothing. Number text inside the range is kept as text, while non-numbers and NaN on a
    // ranged key read 0. An unknown key stores nothing and emits nothing.
    const QList<Row> rows = {
        {"same int", "radius", 5, false, 5, QMetaType::Int},
        {"equal double over int keeps the int", "radius", 5.0, false, 5, QMetaType::Int},
        {"new double kept as double", "radius", 60.0, true, 60.0, QMetaType::Double},
        {"fraction inside the range", "radius", 7.5, true, 7.5, QMetaType::Double},
        {"above the range: the bound", "radius", 150, true, 100, QMetaType::Int},
        {"huge double: the bound", "radius", 1e300, true, 100, QMetaType::Int},
        {"below the range: the bound", "offet", -1000.0, true, -100, QMetaType::Int},
        {"number text above the range", "radius", QString("500"), true, 100, QMetaType::Int},
        {"number text inside is kept", "radius", QString("42"), true, QString("42"), QMetaType::QString},
        {"non-number on a ranged key reads 0", "radius", QString("abc"), true, 0, QMetaType::Int},
        {"NaN on a ranged key reads 0", "radius", std::numeric_limits<double>::quiet_NaN(), true, 0, QMetaType::Int},
        {"bool key stores bool", "enabled", true, true, true, QMetaType::Bool},
        {"unranged key stores another type unchanged", "color", 12.0, true, 12.0, QMetaType::Double},
        {"unknown key", "nothing", 3, false, QVariant(), QMetaType::UnknownType},
    };
    for (const Row& row : rows) {
        Props p;
        QSignalSpy spy(&p, SIGNAL(propertyChanged(QString,QVariant)));
        p.setValue(row.key, row.value);
        const QVariant v = p.value(row.key);
        EXPECT_EQ(v, row.stored) << row.what;
        // The type is checked separately because QVariant equality alone treats 5 and 5.0 as
        // equal.
        EXPECT_EQ(int(v.userType()), row.storedType) << row.what;
        ASSERT_EQ(spy.count(), row.emits ? 1 : 0) << row.what;
        if (row.emits) {
            EXPECT_EQ(spy.at(0).at(0).toString(), row.key) << row.what;
            EXPECT_EQ(spy.at(0).at(1), row.stored) << row.what;
        }
    }
}

TEST_F(PropertyContainerTest, DefaultsAndKeys)
{
    Props p;
    p.setValue("radius", 30);
    // setValue changes only the current value; the default stays at the declared 5.
    EXPECT_EQ(p.defaultValue("radius"), QVariant(5));
    EXPECT_FALSE(p.defaultValue("nothing").isValid());
    EXPECT_EQ(p.name(), QString("props"));
    QList<QString> keys = p.allKeys();
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(keys, (QList<QString>{"color", "enabled", "offet", "radius"}));
    EXPECT_TRUE(p.hasRange("offet"));
    EXPECT_EQ(p.minimum("offet"), -100);
    EXPECT_EQ(p.maximum("offet"), 100);
    EXPECT_FALSE(p.hasRange("color"));

    // A subclass's new default keeps the range of its base, and is limited by it.
    p.initValue("radius", 500);
    // Declaring "radius" again without a range keeps the 0..100 range from the first declaration,
    // so 500 is limited to 100 in both the value and the default.
    EXPECT_TRUE(p.hasRange("radius"));
    EXPECT_EQ(p.value("radius"), QVariant(100));
    EXPECT_EQ(p.defaultValue("radius"), QVariant(100));
}

TEST_F(PropertyContainerTest, ChangePropertyUndoRedoAndSignalSequence)
{
    Props p;
    QUndoStack stack;
    QSignalSpy spy(&p, SIGNAL(propertyChanged(QString,QVariant)));

    changeProperty(&p, &stack, "radius", 5);
    // 5.0 compares equal to the held 5, so no command is pushed.
    changeProperty(&p, &stack, "radius", 5.0);
    EXPECT_EQ(stack.count(), 0) << "an equal value pushes nothing";

    changeProperty(&p, &stack, "radius", 20);
    ASSERT_EQ(stack.count(), 1);
    // QUndoStack::push runs the command's redo immediately, which applies the value.
    EXPECT_EQ(p.value("radius"), QVariant(20)) << "push runs redo at once";
    changeProperty(&p, &stack, "radius", 30);
    EXPECT_EQ(stack.count(), 2) << "changes of one key are not merged";
    changeProperty(&p, &stack, "color", QString("#00ff00"));
    EXPECT_EQ(stack.count(), 3);

    stack.undo();
    stack.undo();
    stack.undo();
    EXPECT_EQ(p.value("radius"), QVariant(5));
    EXPECT_EQ(p.value("color"), QVariant(QString("#ff0000")));
    // After three undos everything is back at its start, and one redo brings radius back to 20.
    stack.redo();

    const QList<Emitted> got = emitted(spy);
    // Trace: pushes give radius 20, radius 30 and color green. The undos give color red, radius
    // 20, then radius 5, and the redo gives radius 20, for seven signals in all.
    const QList<Emitted> want = {
        {"radius", 20}, {"radius", 30}, {"color", QString("#00ff00")},
        {"color", QString("#ff0000")}, {"radius", 20}, {"radius", 5},
        {"radius", 20},
    };
    ASSERT_EQ(got.size(), want.size());
    for (int i = 0; i < want.size(); ++i) {
        EXPECT_EQ(got[i].key, want[i].key) << "signal " << i;
        EXPECT_EQ(got[i].value, want[i].value) << "signal " << i;
    }
}

TEST_F(PropertyContainerTest, ChangePropertyComparesAfterTheRange)
{
    Props p;
    QUndoStack stack;
    changeProperty(&p, &stack, "radius", 100);
    // 100 is the upper bound, so this push is a real change from 5.
    ASSERT_EQ(stack.count(), 1);
    // A panel reporting a value beyond the range over the bound changes nothing.
    changeProperty(&p, &stack, "radius", 250);
    EXPECT_EQ(stack.count(), 1);
    // 250 is limited to 100 before the comparison, so it equals the held value and nothing is
    // pushed.
    EXPECT_EQ(p.value("radius"), QVariant(100));
}

TEST_F(PropertyContainerTest, ReadTakesJsonValuesAndIgnoresUnknownMembers)
{
    Props p;
    QSignalSpy spy(&p, SIGNAL(propertyChanged(QString,QVariant)));
    const QJsonObject json{
        {"radius", 60},          // arrives as the JSON reader converts it
        {"offet", -250},         // out of range in a hand-edited file
        {"enabled", "yes"},      // wrong type, kept as the reader gives it
        {"color", QJsonValue()}, // null
        {"boundingRect", QJsonObject{{"x", 1}}},
        {"unknown", 3},
    };
    p.read(json);
    // JSON numbers arrive as doubles, hence the toInt instead of a comparison of variants.
    EXPECT_EQ(p.value("radius").toInt(), 60);
    EXPECT_EQ(p.value("offet"), QVariant(-100));
    EXPECT_EQ(p.value("enabled"), QVariant(QString("yes")));
    EXPECT_TRUE(p.value("color").toString().isEmpty());
    // One signal for each declared key that changed: radius 5 to 60, offet 0 to -100, enabled to
    // "yes", and color to null.
    EXPECT_EQ(spy.count(), 4);
    EXPECT_EQ(p.allKeys().size(), 4) << "members that are not keys add no key";

    // Absent keys keep their value.
    p.read(QJsonObject{{"radius", 61}});
    EXPECT_EQ(p.value("offet"), QVariant(-100));
}

TEST_F(PropertyContainerTest, WriteGivesJsonTypes)
{
    Props p;
    p.setValue("radius", 12);
    p.setValue("enabled", true);
    QJsonObject json{{"other", "kept"}};
    p.write(json);
    EXPECT_TRUE(json["radius"].isDouble());
    EXPECT_EQ(json["radius"].toInt(), 12);
    EXPECT_TRUE(json["enabled"].isBool());
    EXPECT_EQ(json["color"].toString(), QString("#ff0000"));
    // write adds its members to the given object without removing the ones already there.
    EXPECT_EQ(json["other"].toString(), QString("kept"));

    QJsonObject empty;
    Empty().write(empty);
    EXPECT_TRUE(empty.isEmpty());
}

TEST_F(PropertyContainerTest, SavedDefaultsRoundTripThroughTheSettingsStore)
{
    {
        QSettings settings;
        settings.setValue("props/filter/blur/radius", 3);
        // A nested subgroup entry and a key that is not a property: saving must remove both.
        settings.setValue("props/stale", 1);
    }
    Props saved;
    saved.setValue("radius", 42);
    saved.setValue("enabled", true);
    {
        QSettings settings;
        saved.saveProperties(settings);
    }
    {
        QSettings settings;
        settings.beginGroup("props");
        QStringList stored = settings.allKeys();
        std::sort(stored.begin(), stored.end());
        // The group is named after the container ("props"), and it holds only the four declared
        // keys.
        EXPECT_EQ(stored, (QStringList{"color", "enabled", "offet", "radius"}))
            << "the group holds exactly the properties; older entries and subgroups are gone";
    }

    Props loaded;
    QSignalSpy spy(&loaded, SIGNAL(propertyChanged(QString,QVariant)));
    {
        QSettings settings;
        loaded.loadProperties(settings);
    }
    EXPECT_EQ(loaded.value("radius").toInt(), 42);
    EXPECT_TRUE(loaded.value("enabled").toBool());
    EXPECT_EQ(loaded.value("color").toString(), QString("#ff0000"));
    // Only radius (5 to 42) and enabled (false to true) differ from the fresh defaults; color and
    // offet load equal values and stay silent.
    EXPECT_EQ(spy.count(), 2) << "only the properties that change signal";

    // A nested group: the container's group lies inside the caller's.
    {
        QSettings settings;
        settings.beginGroup("layer");
        settings.beginGroup("filter");
        saved.saveProperties(settings);
    }
    // saveProperties writes under whatever group the settings object has open, so the keys end up
    // under layer/filter/props.
    EXPECT_EQ(QSettings().value("layer/filter/props/radius").toInt(), 42);
}

TEST_F(PropertyContainerTest, LoadedDefaultsAreLimitedToTheRange)
{
    {
        QSettings settings;
        settings.setValue("props/radius", 9999);
        // Number text out of range is limited too, and a stored name that is not a key creates no
        // key.
        settings.setValue("props/offet", "-5000");
        settings.setValue("props/notAKey", 1);
    }
    Props p;
    QSettings settings;
    p.loadProperties(settings);
    EXPECT_EQ(p.value("radius"), QVariant(100));
    EXPECT_EQ(p.value("offet"), QVariant(-100));
    EXPECT_FALSE(p.value("notAKey").isValid());
}

TEST_F(PropertyContainerTest, ResetPushesOneCommandPerDifferingProperty)
{
    Props p;
    p.setValue("radius", 40);
    p.setValue("enabled", true);
    QUndoStack stack;
    {
        QSettings settings;
        p.resetProperties(settings, &stack);
    }
    // With nothing saved, reset compares against the factory defaults; radius and enabled differ,
    // so two commands are pushed.
    EXPECT_EQ(stack.count(), 2) << "an empty group resets to the factory defaults";
    EXPECT_EQ(p.value("radius"), QVariant(5));
    EXPECT_EQ(p.value("enabled"), QVariant(false));

    {
        QSettings settings;
        settings.setValue("props/radius", 300); // out of range: the bound
        settings.setValue("props/offet", 0);    // already held
    }
    {
        QSettings settings;
        p.resetProperties(settings, &stack);
    }
    // Only radius differs: the saved 300 is limited to 100, offet already holds 0, and the other
    // keys already match their defaults.
    EXPECT_EQ(stack.count(), 3);
    EXPECT_EQ(p.value("radius").toInt(), 100);
    // A panel bound to the value reports 100 back: nothing more is pushed.
    changeProperty(&p, &stack, "radius", 100);
    // The panel's 100 equals the limited value, so the stack still has three commands.
    EXPECT_EQ(stack.count(), 3);
}

TEST_F(PropertyContainerTest, ReadsFromAnotherThreadWhileTheGuiThreadWrites)
{
    Props p;
    std::atomic<bool> stop(false);
    std::atomic<int> bad(0);
    std::thread reader([&] {
        while (!stop) {
            const int v = p.value("radius").toInt();
            // Every written value is i % 101, between 0 and 100, so any read outside that range
            // counts as a bad read.
            if (v < 0 || v > 100)
                ++bad;
            (void)p.allKeys();
        }
    });
    for (int i = 0; i < 20000; ++i)
        p.setValue("radius", i % 101);
    stop = true;
    reader.join();
    EXPECT_EQ(bad.load(), 0);
}

} // namespace
