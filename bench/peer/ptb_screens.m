% SPDX-License-Identifier: GPL-3.0-or-later
% The test's timed screens in Psychtoolbox-3, with its standard idiom: each screen flipped for
% half a frame before its time is due. Per task the caption "Задание N" for 1000 ms, the nine
% numbers for 2000 ms, then an empty answer screen and a pause before the next task.
%   octave --no-gui -q ptb_screens.m [TASKS]
function ptb_screens(tasks)
  if nargin < 1
    tasks = 10;
  elseif ischar(tasks)
    tasks = str2double(tasks);
  end
  numbers = [7 2 9; 4 8 1; 6 3 5];
  Screen('Preference', 'SkipSyncTests', 1); % no refresh to synchronise with on Xvfb
  Screen('Preference', 'VisualDebugLevel', 0);
  Screen('Preference', 'Verbosity', 1);
  try
    win = Screen('OpenWindow', max(Screen('Screens')), [255 255 255]);
    ifi = Screen('GetFlipInterval', win);
    [w, h] = Screen('WindowSize', win);
    Screen('TextFont', win, 'Liberation Sans');
    onset = Screen('Flip', win);
    WaitSecs(0.5);
    for task = 1:tasks
      Screen('TextSize', win, 40);
      DrawFormattedText(win, sprintf('Задание %d', task), 'center', 'center', [0 0 0]);
      caption = Screen('Flip', win, onset + 0.5 - 0.5 * ifi);
      Screen('TextSize', win, 70);
      for r = 1:3
        for c = 1:3
          Screen('DrawText', win, num2str(numbers(r, c)), w * c / 4 - 20, h * r / 4 - 40, [0 0 0]);
        end
      end
      exposure = Screen('Flip', win, caption + 1.0 - 0.5 * ifi);
      onset = Screen('Flip', win, exposure + 2.0 - 0.5 * ifi); % the answer screen
    end
    WaitSecs(0.5);
    sca;
  catch err
    sca;
    fprintf(2, 'ptb_screens: %s\n', err.message);
    exit(1);
  end
end
